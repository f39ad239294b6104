// The fuel log: the statements that move fuel between rows and tanks.

#include "apps/migrator/fuel_log.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/rtl/format_settings.h"
#include "platform/text/unicode.h"

namespace qvn {
namespace {

// Checks the fuel log twice: first the SQL text that its helper functions build, then its effect
// on tables in a temporary database. The fixture creates the tables in a session of its own,
// closes it and opens the same folder through TdataMod. The tests insert rows with SQL, let
// TFuelLog work through the module's queries and read the rows back. FFuel joins the module's
// session by name, so it must be closed before the module goes.
std::string U8(const std::u16string& s) {
    return platform::text::Utf16ToUtf8(s);
}

// Results from 0 up to the capacity are written as a relative change, both bounds included: 10 -
// 10 = 0 and 10 + 90 = 100 still are. Beyond them the level is set outright: 10 + 95 = 105 becomes
// the capacity, 10 - 11 = -1 becomes 0.
TEST(FuelLogTest, TankLevelStaysBetweenEmptyAndFull) {
    struct Case {
        double Delta, Level, Capacity;
        const char* Statement;
    } cases[] = {
        {5, 10, 100, "update fueltank set clevel=(clevel+5.0000) where tankid=3"},
        {-2.5, 10, 100, "update fueltank set clevel=(clevel-2.5000) where tankid=3"},
        {-10, 10, 100, "update fueltank set clevel=(clevel-10.0000) where tankid=3"},
        {90, 10, 100, "update fueltank set clevel=(clevel+90.0000) where tankid=3"},
        {1234.5, 0, 5000, "update fueltank set clevel=(clevel+1234.5000) where tankid=3"},
        {95, 10, 100, "Update fueltank set clevel=capacity where tankid=3"},
        {-11, 10, 100, "Update fueltank set clevel=0 where tankid=3"},
    };
    platform::TFormatSettings german = platform::CurrentFormatSettings();
    // With these separators 1234.5 would be shown as 1.234,5000. The statement must still say
    // 1234.5000, since SQL needs a decimal point and no grouping.
    german.DecimalSeparator = u',';
    german.ThousandSeparator = u'.';
    platform::SetCurrentFormatSettings(german);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Statement);
        EXPECT_EQ(U8(TankLevelStatement(3, c.Delta, c.Level, c.Capacity)), c.Statement);
    }
    // The settings hold for the whole process, so they are put back before other tests format
    // numbers.
    platform::ResetCurrentFormatSettings();
}

TEST(FuelLogTest, DatesAndReadingsEnterSqlInFixedForms) {
    EXPECT_EQ(U8(SqlDate(platform::EncodeDate(2023, 11, 5))), "'2023-11-05'");
    // Meters are rounded to two decimals, 120345.678 to 120345.68, with no thousands separator.
    // The next line shows that a value below one keeps its leading zero and its sign.
    EXPECT_EQ(U8(SqlMeter(120345.678)), "120345.68");
    EXPECT_EQ(U8(SqlMeter(-0.5)), "-0.50");
}

}  // namespace
}  // namespace qvn

// --- Over the old database -----------------------------------------------------------------------

#include "apps/migrator/data_module.h"
#include "apps/migrator/program_arguments.h"
#include "apps/migrator/splash.h"
#include "apps/migrator/tests/migrator_fixture.h"
#include "engines/tarn/components/tarn_table.h"
#include "platform/data/field.h"
#include "platform/ui/tests/fake_console.h"

namespace qvn {
namespace {

using tarn::Field;

// A data folder with the fuel log's tables, opened by a data module.
class FuelDatabaseTest : public ::testing::Test {
protected:
    FuelDatabaseTest() : FScope(FConsole) {
        FEnv.Set("QVN_INSTALLATION_FILE",
                 testing::InstallationFile(FInstall, "English", FInstall.Path()));
        // Without TMPDIR the module uses the data folder as its private folder, so the result does
        // not depend on the machine's setting.
        FEnv.Set("TMPDIR", std::nullopt);
        {
            // The session that makes the tables lives in this block alone. The database handle
            // taken from it is not used after the block, and the folder is free when the module
            // opens it.
            tarn::TTarnSession maker;
            maker.SetSessionName(u"Maker");
            tarn::TDataDirectory* db =
                maker.OpenDatabase(platform::text::Utf8ToUtf16(FData.Path())).Handle();
            // The fuelid column counts by itself, so the inserts in the tests and the marker rows
            // need not supply a number.
            tarn::testing::CreateTable(
                db, "FUEL",
                {Field("fuelid", tarn::kFieldInteger, 0, tarn::kSubtypeAutoInc),
                 Field("objectid", tarn::kFieldInteger), Field("date", tarn::kFieldDate),
                 Field("currunits", tarn::kFieldFloat), Field("consumed", tarn::kFieldFloat),
                 Field("price", tarn::kFieldFloat), Field("totalcost", tarn::kFieldFloat),
                 Field("comments", tarn::kFieldString, 100), Field("empid", tarn::kFieldInteger),
                 Field("vendorid", tarn::kFieldInteger), Field("tankid", tarn::kFieldInteger),
                 Field("diffunits", tarn::kFieldFloat), Field("totalunits", tarn::kFieldFloat),
                 Field("usagerate", tarn::kFieldFloat)},
                {1});
            tarn::testing::CreateTable(
                db, "fueltank",
                {Field("tankid", tarn::kFieldInteger), Field("clevel", tarn::kFieldFloat),
                 Field("capacity", tarn::kFieldFloat)},
                {1});
            tarn::testing::CreateTable(db, "OBJECTS",
                                       {Field("objectid", tarn::kFieldInteger),
                                        Field("trackbyunits", tarn::kFieldString, 20)},
                                       {1});
            tarn::testing::CreateTable(
                db, "ODOMETER",
                {Field("objectid", tarn::kFieldInteger), Field("replacedate", tarn::kFieldDate),
                 Field("currentmeter", tarn::kFieldFloat),
                 Field("replacementmeter", tarn::kFieldFloat),
                 Field("desc", tarn::kFieldString, 50)});
            tarn::testing::CreateTable(
                db, "VENDOR",
                {Field("vendorid", tarn::kFieldInteger), Field("name", tarn::kFieldString, 50)},
                {1});
        }
        // The argument must be set before TdataMod is built, since its constructor takes the data
        // folder from there.
        SetProgramArguments({"QVNMigrator", FData.Path()});
        FSplash = std::make_unique<TfrmSplash>();
        FDataMod = std::make_unique<TdataMod>(*FSplash);
        // An EXPECT is used because an ASSERT returns from the function, which GoogleTest does not
        // allow in a constructor.
        EXPECT_TRUE(FDataMod->OpenSession()) << FConsole.Output;
        // The names refer to the session and database of the module opened just above, so FFuel
        // cannot be opened before OpenSession has run.
        FFuel.SetSessionName(u"MainSession");
        FFuel.SetDatabaseName(u"db");
        FFuel.SetTableName(u"FUEL");
    }
    ~FuelDatabaseTest() override {
        // FFuel uses the module's session, and the module is released here in the body, before the
        // members are destroyed. Closing the table first keeps it from outliving its session.
        FFuel.Close();
        FDataMod.reset();
        SetProgramArguments({});
    }

    void Run(const std::u16string& sql) { FDataMod->Queries().Execute(sql); }
    // The tank number is turned into one digit by adding it to '0', so it has to lie between 0 and
    // 9; 12 would give the character '<'.
    double TankLevel(int tank) {
        auto q = FDataMod->Queries().Open(
            u"select clevel from fueltank where tankid=" + std::u16string(1, char16_t(u'0' + tank)),
            false);
        return q->FieldByName(u"clevel")->AsFloat();
    }
    // (comments, currunits, diffunits, totalunits, usagerate) of the equipment's rows in order.
    std::vector<std::tuple<std::string, double, double, double, double>> Rows(int objectId) {
        std::vector<std::pair<double, std::tuple<std::string, double, double, double, double>>> all;
        auto q = FDataMod->Queries().Open(
            u"select date, comments, currunits, diffunits, totalunits, usagerate from FUEL where "
            u"objectid=" +
                std::u16string(1, char16_t(u'0' + objectId)),
            false);
        for (; !q->Eof(); q->Next()) {
            // The sort key puts the date first and the meter second: a day counts 1e7, more than
            // the meter readings used here. Two markers of the same day thus follow their meters,
            // 1120 before 1150.
            all.emplace_back(q->FieldByName(u"date")->AsDateTime() * 1e7 +
                                 q->FieldByName(u"currunits")->AsFloat(),
                             std::make_tuple(platform::text::Utf16ToUtf8(
                                                 q->FieldByName(u"comments")->AsString()),
                                             q->FieldByName(u"currunits")->AsFloat(),
                                             q->FieldByName(u"diffunits")->AsFloat(),
                                             q->FieldByName(u"totalunits")->AsFloat(),
                                             q->FieldByName(u"usagerate")->AsFloat()));
        }
        // Just the keys are compared, so the computed columns under test have no influence on the
        // order.
        std::sort(all.begin(), all.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::tuple<std::string, double, double, double, double>> rows;
        for (const auto& [key, row] : all) {
            rows.push_back(row);
        }
        return rows;
    }
    // The routines order rows by their date column; skips while the engine refuses that.
    testing::TTempFolder FInstall;
    testing::TTempFolder FData;
    testing::TEnvironment FEnv;
    platform::ui::testing::FakeConsole FConsole;
    // FScope takes FConsole in the constructor, so it has to be declared after it. It is then also
    // destroyed first, while the console still exists.
    platform::ui::testing::ConsoleScope FScope;
    std::unique_ptr<TfrmSplash> FSplash;
    std::unique_ptr<TdataMod> FDataMod;
    tarn::TTarnTable FFuel;
};

// The steps build on each other: 10, 15, 12.5, then 212.5 is cut to 100 and -400 to 0. Tank 0, a
// change of 0 and the unknown tank 4 must pass without an error.
TEST_F(FuelDatabaseTest, TankLevelMovesWithinItsBounds) {
    Run(u"insert into fueltank (tankid, clevel, capacity) values (3, 10, 100)");
    TFuelLog log(FDataMod->Queries());
    struct Step {
        int Tank;
        double Delta, Level;
    } steps[] = {{3, 5, 15}, {3, -2.5, 12.5}, {3, 200, 100}, {3, -500, 0},
                 {0, 5, 0},  {3, 0, 0},       {4, 5, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Delta);
        log.AdjustTankLevel(s.Tank, s.Delta);
        // Tank 3 is read in each step, even when another tank was named, which shows that the
        // other tank's change did not reach it.
        EXPECT_DOUBLE_EQ(TankLevel(3), s.Level);
    }
}

// One replacement of a meter gives two marker rows, one with the old meter's last reading and one
// with the new meter's first. The second pass must recognize them and add nothing, so two fill-ups
// and two markers make four rows.
TEST_F(FuelDatabaseTest, MeterChangeRowsAreAddedOnceAndDistanceAddsUpAcrossThem) {
    Run(u"insert into OBJECTS (objectid, trackbyunits) values (1, 'Miles')");
    Run(u"insert into FUEL (objectid, date, currunits, consumed, tankid) values "
        u"(1, '2024-01-01', 1000, 40, 0)");
    Run(u"insert into FUEL (objectid, date, currunits, consumed, tankid) values "
        u"(1, '2024-01-05', 1200, 40, 0)");
    Run(u"insert into ODOMETER (objectid, replacedate, currentmeter, replacementmeter, desc) "
        u"values (1, '2024-01-03', 1120, 1150, 'new meter')");
    TFuelLog log(FDataMod->Queries());
    for (int pass = 0; pass < 2; ++pass) {
        // The query is opened again for each pass, so both passes start at the first replacement.
        auto replacements = FDataMod->Queries().Open(
            u"select currentmeter, desc, objectid, replacedate, replacementmeter from ODOMETER",
            false);
        log.InsertMeterChangeEntries(FFuel, *replacements);
    }
    const auto rows = Rows(1);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(std::get<0>(rows[1]), "* METER CHANGE *");
    EXPECT_EQ(std::get<0>(rows[2]), "* METER CHANGE *");
    // The marker rows carry no fuel: the distance since the last fill-up adds up across them.
    EXPECT_DOUBLE_EQ(std::get<3>(rows[1]), 120);
    // The distance counts from the fill-up at 1000: 1120 - 1000 = 120 for the first marker and
    // 1150 - 1000 = 150 for the second.
    EXPECT_DOUBLE_EQ(std::get<3>(rows[2]), 150);
    EXPECT_DOUBLE_EQ(std::get<2>(rows[3]), 50);
    // The last row adds its own 1200 - 1150 = 50 to the 150 carried over, which makes 200. A total
    // restarted at the markers would give 50 and a usage of 1.25 in place of 5.
    EXPECT_DOUBLE_EQ(std::get<3>(rows[3]), 200);
    EXPECT_DOUBLE_EQ(std::get<4>(rows[3]), 5);  // 200 units per 40

    // A rebuild removes and adds the markers again and gives the first row no usage.
    Run(u"update FUEL set totalunits=999, usagerate=999 where currunits=1000");
    log.RebuildFuelLog(FFuel);
    const auto rebuilt = Rows(1);
    ASSERT_EQ(rebuilt.size(), 4u);
    EXPECT_DOUBLE_EQ(std::get<3>(rebuilt[0]), 0);
    EXPECT_DOUBLE_EQ(std::get<4>(rebuilt[0]), 0);
    EXPECT_DOUBLE_EQ(std::get<3>(rebuilt[3]), 200);
    EXPECT_DOUBLE_EQ(std::get<4>(rebuilt[3]), 5);
}

// For hours the rate is volume per unit, the inverse of the rate for miles: 40 / (600 - 100) =
// 0.08, where miles would give 500 / 40 = 12.5. The unit is stored in lower case here.
TEST_F(FuelDatabaseTest, HourMetersRateVolumePerHour) {
    Run(u"insert into OBJECTS (objectid, trackbyunits) values (2, 'hours')");
    Run(u"insert into FUEL (objectid, date, currunits, consumed, tankid) values "
        u"(2, '2024-01-01', 100, 10, 0)");
    Run(u"insert into FUEL (objectid, date, currunits, consumed, tankid) values "
        u"(2, '2024-01-02', 600, 40, 0)");
    TFuelLog log(FDataMod->Queries());
    // No row of this equipment comes before the first one, so the recalculation starts from an
    // empty TPreviousFuel and the second row is measured against the first.
    log.RecalcFuelAfter(2, TPreviousFuel{});
    const auto rows = Rows(2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(std::get<4>(rows[1]), 0.08);
}

TEST_F(FuelDatabaseTest, VendorNameByIdOrEmpty) {
    // The doubled quote is SQL's way of writing one quote inside a text, so the stored name is
    // O'Neil Fuels.
    Run(u"insert into VENDOR (vendorid, name) values (12, 'O''Neil Fuels')");
    std::u16string name = u"stale";
    FDataMod->GetVendorName(12, name);
    EXPECT_EQ(name, u"O'Neil Fuels");
    // The variable still holds the name found before. An id without a vendor must empty it, or the
    // caller would show the previous vendor's name.
    FDataMod->GetVendorName(13, name);
    EXPECT_EQ(name, u"");
}

}  // namespace
}  // namespace qvn
