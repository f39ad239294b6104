/*
 * Pins down the resource-string table and the path from a row name to the text a program shows.
 * The first group of tests reads the table as data: row order, identifiers, and the default texts
 * of the three programs compared with the lists below. The second group registers the rows with a
 * repository of its own, applies a language file through the localizer and checks that
 * replacements appear and vanish again. The selected program is shared by the whole process, so a
 * test that depends on it makes its own TCustomResourceStrings first.
 */
#include "product/strings/resource_strings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/ini/localizer.h"

namespace qvn {
namespace {

// A row name and the default text expected for it. Rows are looked up by name rather than by
// identifier, so the lists also exercise FindResourceString.
struct NamedText {
    std::u16string_view Name;
    std::u16string_view Text;
};

// The rows whose texts the programs fetch, with their default English texts.
constexpr NamedText kFetchedRows[] = {
    {u"RSActive", u"Active"},
    {u"RSAddMtc", u"Adding maintenance items...please wait."},
    {u"RSAllLocations", u"All Locations"},
    {u"RSAnimate", u"Animate Tray Icon"},
    {u"RSAvailable", u"Available"},
    {u"RSBtnCancel", u"&Cancel"},
    {u"RSBtnClose", u"&Close"},
    {u"RSBtnOK", u"&OK"},
    {u"RSClickToDef", u"(click to define):"},
    {u"RSClosed", u"Closed"},
    {u"RSCloseTray", u"If you continue, this application (%S) will close.  Continue?"},
    {u"RSConfirm", u"Confirm"},
    {u"RSConflictError",
     u"The record you are trying to edit is currently being modified by another user.  Do you want "
     u"to try to edit this record again?"},
    {u"RSCouldNotCreate",
     u"Could not create the file \"%S\".  Please make sure you have proper permission to access "
     u"the following directory: %D"},
    {u"RSCustomExp", u"Custom Expiration"},
    {u"RSDay", u"Day(s):"},
    {u"RSDays", u"Days"},
    {u"RSDealer", u"Dealer:"},
    {u"RSDismount", u"Dismount"},
    {u"RSDLNo", u"Drivers License #"},
    {u"RSDriver", u"Driver:"},
    {u"RSDriversLic", u"Drivers License"},
    {u"RSDuplicate", u"You have entered a duplicate %S.  Please enter a different %S."},
    {u"RSEach", u"Each"},
    {u"RSEmissions", u"Emissions"},
    {u"RSEmpNo", u"Employee #:"},
    {u"RSEnterValidNetLoc", u"Please select a valid \"Database Location (Path)\"."},
    {u"RSEquipBody", u"%S has detected the following equipment require service:%D"},
    {u"RSError", u"Error: %S"},
    {u"RSFIFO", u"FIFO"},
    {u"RSFuel", u"F&uel"},
    {u"RSGallon", u"Gallon"},
    {u"RSHigh", u"High"},
    {u"RSHrs", u"Hours:"},
    {u"RSInactive", u"Inactive"},
    {u"RSInfo", u"Information"},
    {u"RSInService", u"In Service:"},
    {u"RSInspection", u"Inspection"},
    {u"RSInsurance", u"Insurance"},
    {u"RSIssued", u"Issued"},
    {u"RSLeftInner", u"LI"},
    {u"RSLeftOuter", u"LO"},
    {u"RSLicense", u"License"},
    {u"RSLoanLease", u"Loan/Lease"},
    {u"RSLocation", u"Location:"},
    {u"RSLow", u"Low"},
    {u"RSMaintenance", u"Maintenance:"},
    {u"RSMedium", u"Medium"},
    {u"RSMeterChange", u"* METER CHANGE *"},
    {u"RSMileage", u"Mileage:"},
    {u"RSMount", u"Mount"},
    {u"RSMounted", u"Mounted"},
    {u"RSMtcDue", u"Preventive Maintenance Due"},
    {u"RSMtcSoonDue", u"Maintenance Soon Due"},
    {u"RSMustEnter", u"You must enter \"%S\" before this data can be saved."},
    {u"RSMVI", u"MVI (Motor Vehicle Inspection)"},
    {u"RSNo", u"No"},
    {u"RSNoEmail",
     u"Currently there are no e-mails available to be sent.  If you wish to notify a contact about "
     u"specific equipment please add them to the contacts list on the equipment set up screen."},
    {u"RSNoMeter", u"(No Meter)"},
    {u"RSNormal", u"Normal"},
    {u"RSNotAvail", u"NA"},
    {u"RSNothingDue", u"There are no Preventive or Repair maintenance due for this equipment."},
    {u"RSOpen", u"Open"},
    {u"RSOutOfService", u"Out of Service"},
    {u"RSPair", u"Pair"},
    {u"RSPartNo", u"Part #:"},
    {u"RSPassword", u"Password"},
    {u"RSPhysical", u"Physical"},
    {u"RSPint", u"Pint"},
    {u"RSPlug", u"Plug"},
    {u"RSProgStart", u"&Program Start..."},
    {u"RSACCLANGSETTINGS",
     u"Access denied to language settings.  Elevated privileges are required to read language "
     u"settings."},
    {u"RSQuart", u"Quart"},
    {u"RSReceipt", u"Receipt"},
    {u"RSRefresh", u"&Refresh"},
    {u"RSRefreshRecord",
     u"The record you are trying to edit has been modified since it was last retrieved, the record "
     u"will now be refreshed."},
    {u"RSRegistration", u"Registration"},
    {u"RSReqFields", u"Required fields: %S."},
    {u"RSRetread", u"Retread"},
    {u"RSRightInner", u"RI"},
    {u"RSRightOuter", u"RO"},
    {u"RSRotation", u"Rotation"},
    {u"RSScrapped", u"Scrapped"},
    {u"RSSelectDataLoc", u"Select data files location:"},
    {u"RSSessionFail", u"Unable to open the database session.\r\n%S"},
    {u"RSSet", u"Set"},
    {u"RSSold", u"Sold"},
    {u"RSTech", u"Technician:"},
    {u"RSTrackHr", u"Hour"},
    {u"RSTransferred", u"Transferred"},
    {u"RSUnrecognizedError", u"Unrecognized error."},
    {u"RSUpdateIdentity",
     u"You have altered the unit number which is also used in the Identification Name for the "
     u"unit.  Do you want to update the Identification with the new unit number?"},
    {u"RSUpdatingFuelData", u"Updating fuel data...this may take a few minutes."},
    {u"RSUpgradeData", u"Initializing: Verifying table version and upgrading: %S..."},
    {u"RSWarehouse1", u"Warehouse #1"},
    {u"RSWarning", u"Warning"},
    {u"RSYes", u"Yes"},
    {u"RSYourCompany", u"Your Company Name"},
    {u"RSAPPNOTIFY", u"%A Notifications - %D (%T)"},
};

// Texts the product documents as examples of its conventions.
constexpr NamedText kConventionRows[] = {
    {u"RSPMDue", u"Maintenance - %S: %H;%J%D;%T%K;%M%N; %F"},
    {u"RSABCExample", u"Searching for \"ABC%\" would find \"ABCD\";"},
    {u"RSTxtFiles", u"Text files (*.txt)|*.TXT"},
    {u"RSDueAt", u" Due at %D "},
    {u"RSLitersAt", u" liter(s) @ "},
};

// QVNMigrator's older wordings.
constexpr NamedText kMigratorRows[] = {
    {u"RSAccidentCaption", u"%S Accident Entry"},
    {u"RSAddCust", u"Add New Customer"},
    {u"RSAddCustomer", u"Add New Customer"},
    {u"RSAddEmp", u"Add New Employee"},
    {u"RSAddEquip", u"&Add New Equipment"},
    {u"RSAddExp", u"Add Expiration"},
    {u"RSAddFluid", u"Add Fluid Consumed"},
    {u"RSAddFRec", u"Add Fuel Receipt"},
    {u"RSAddFuelEntry", u"Add Fuel Entry - %S"},
    {u"RSAddFuelTank", u"Add New Fuel Tank"},
    {u"RSAddGenExp", u"Add General Expense"},
    {u"RSAddInv", u"Add Invoice - #%S"},
    {u"RSAddLabor", u"Add Labor Entry"},
    {u"RSAddLaborAssoc", u"Add Labor Association"},
    {u"RSAddLoc", u"Add Location"},
    {u"RSAddMReplace", u"Add Meter Replacement"},
    {u"RSAddMtcTask", u"Add Maintenance Task"},
    {u"RSAddNewCat", u"Add a new category"},
    {u"RSAddNewPart", u"Add New Part"},
    {u"RSAddPA", u"Add Part Association"},
    {u"RSAddPay", u"Add Payment"},
    {u"RSAddPMService", u"Add PM Service"},
    {u"RSAddPO", u"Add Purchase Order - #%S"},
    {u"RSAddProf", u"Add New Profile"},
    {u"RSAddRpr", u"Add Scheduled Repair"},
    {u"RSAddShip", u"Add New Ship To Address"},
    {u"RSAddShipTo", u"Add New \"Ship To\" Contact"},
    {u"RSAddUser", u"&Add User"},
    {u"RSAddVendor", u"Add Vendor"},
    {u"RSBtnAddCat", u"Add &Category..."},
    {u"RSBtnAddLoc", u"Add &Location..."},
    {u"RSBtnPOAdd", u"Purchase Orders - &Add..."},
    {u"RSConfigCaption", u"Configure %S"},
    {u"RSConfigChkComplete", u"The Configuation Check is complete!"},
    {u"RSEditEmp", u"Edit/View - %S"},
    {u"RSEditFuelEntry", u"Edit Fuel Entry - %S"},
    {u"RSEditSched", u"Edit Schedule"},
    {u"RSEditTrip", u"Edit Trip Entry"},
    {u"RSExpDue", u"Expiration - %S: %H;"},
    {u"RSFuelEntry", u"Fuel Entry"},
    {u"RSGallonsConsumed", u"Gallons Consumed:"},
    {u"RSLitersConsumed", u"Liters Consumed:"},
    {u"RSMtcServPerformed", u"Maintenance Services Performed:"},
    {u"RSNewSched", u"New Schedule"},
    {u"RSOptExit",
     u"Be sure all users have exited %S prior to running the Optimize/Repair Utility.  Otherwise, "
     u"errors will occur while optomizing and/or repairing."},
    {u"RSPickList", u"Pick List Maintenance"},
    {u"RSSelectMtc", u"Select Maintenance Performed"},
    {u"RSADDEMAIL", u"Add e-mail address"},
    {u"RSADDFUELCLICK", u"Right click to add fuel entry"},
    {u"RSADDEXPENSE", u"&Add Expense..."},
    {u"RSADDRECORD", u"Add Record"},
};

// Resolves the name to its identifier and uses that as the index into the program's defaults. It
// reads the default table directly, so neither the selected program nor an applied translation
// affects the result.
std::u16string DefaultOf(TProductProgram program, std::u16string_view name) {
    const auto defaults = ResourceStringDefaults(program);
    std::optional<TResourceStringId> id = FindResourceString(name);
    // EXPECT rather than ASSERT, because ASSERT can be used only in functions returning void. An
    // unknown name is therefore reported here and yields an empty text below.
    EXPECT_TRUE(id.has_value()) << std::string(name.begin(), name.end());
    return id ? std::u16string(defaults[id->Value]) : std::u16string();
}

TEST(ResourceStringTableTest, HasTheRowsInRegistrationOrderWithTwoRepeatedNames) {
    // The fixed row numbers below rely on this size, so the test stops here if it differs.
    ASSERT_EQ(kResourceStringRowCount, 2290u);
    EXPECT_EQ(kResourceStringFirstHalfCount, 1333u);
    EXPECT_EQ(kResourceStringRows[0].Name, u"RSIcon");
    // Indices 1332 and 1333 are the last row of the first half and the first row of the second, so
    // this pair pins the place where registration is split.
    EXPECT_EQ(kResourceStringRows[1332].Name, u"RSPwdDoesNotMatch");
    EXPECT_EQ(kResourceStringRows[1333].Name, u"RSMTCTASKDELETED");
    // The last row but one: with 2290 rows the indices end at 2289.
    EXPECT_EQ(kResourceStringRows[2288].Name, u"RSDoubleBuffer");

    // Rows 1,877 and 1,892, 1,911 and 1,915 (counted from 1) repeat a name and its handle.
    EXPECT_EQ(kResourceStringRows[1876].Name, u"RSASSIGNEMAIL");
    EXPECT_EQ(kResourceStringRows[1891].Name, u"RSASSIGNEMAIL");
    // Equal identifiers mean that both rows lead to one text, so a translation of the name reaches
    // both.
    EXPECT_EQ(kResourceStringRows[1876].Id, kResourceStringRows[1891].Id);
    EXPECT_EQ(kResourceStringRows[1910].Name, u"RSEMAILGEN");
    EXPECT_EQ(kResourceStringRows[1914].Name, u"RSEMAILGEN");
    EXPECT_EQ(kResourceStringRows[1910].Id, kResourceStringRows[1914].Id);

    // The sets drop duplicates, which lets their sizes be compared with the number of rows.
    std::set<std::u16string_view> names;
    std::set<std::uint32_t> ids;
    for (const TResourceStringRow& row : kResourceStringRows) {
        names.insert(row.Name);
        ids.insert(row.Id.Value);
        // Holds for the repeated names as well, since whichever of their rows the lookup finds has
        // the same identifier.
        EXPECT_EQ(FindResourceString(row.Name), row.Id);
    }
    // 2290 rows less the two repetitions.
    EXPECT_EQ(names.size(), 2288u);
    EXPECT_EQ(ids.size(), kResourceStringCount);
    // As many distinct identifiers as kResourceStringCount, with the largest one below it, can
    // only be 0 to kResourceStringCount - 1 without a gap. The default tables depend on this,
    // because they are indexed by identifier.
    EXPECT_EQ(*ids.rbegin(), kResourceStringCount - 1);
    EXPECT_EQ(FindResourceString(u"RSerror"), std::nullopt);  // names are exact
}

TEST(ResourceStringTableTest, FetchedRowsHaveTheirExactDefaultTexts) {
    for (const auto& rows :
         {std::span<const NamedText>(kFetchedRows), std::span<const NamedText>(kConventionRows)}) {
        for (const NamedText& row : rows) {
            // Adds the row name to a failure message; without it a mismatch inside the loop would
            // not tell which row it came from.
            SCOPED_TRACE(std::string(row.Name.begin(), row.Name.end()));
            EXPECT_EQ(DefaultOf(TProductProgram::QVNTray, row.Name), row.Text);
            // QVNDBInstall has to agree with the tray on all these rows; the one row where it
            // differs is checked in the next test.
            EXPECT_EQ(DefaultOf(TProductProgram::QVNDBInstall, row.Name), row.Text);
        }
    }
    // Notices a row dropped from or added to the list by accident; change the number together with
    // the list.
    EXPECT_EQ(std::size(kFetchedRows), 99u);
    // Nothing is registered in this test, so the text comes from whichever program is selected at
    // the time. Neither row is in kMigratorRows, so the expected text is the same for all three.
    EXPECT_EQ(LoadResString(RSSessionFail), u"Unable to open the database session.\r\n%S");
    EXPECT_EQ(LoadResString(RSEnterValidNetLoc),
              u"Please select a valid \"Database Location (Path)\".");
}

TEST(ResourceStringTableTest, ProgramsDifferOnlyWhereTheProductSaysSo) {
    std::size_t migratorDiffers = 0, dbInstallDiffers = 0;
    const auto tray = ResourceStringDefaults(TProductProgram::QVNTray);
    const auto migrator = ResourceStringDefaults(TProductProgram::QVNMigrator);
    const auto dbInstall = ResourceStringDefaults(TProductProgram::QVNDBInstall);
    // One size check is enough for the loop, since the three spans cover arrays of the same type.
    ASSERT_EQ(tray.size(), kResourceStringCount);
    for (std::size_t id = 0; id < kResourceStringCount; ++id) {
        // The comparison adds 1 for each identifier whose text differs. It counts identifiers, not
        // rows, so a repeated name would count once.
        migratorDiffers += migrator[id] != tray[id];
        dbInstallDiffers += dbInstall[id] != tray[id];
    }
    // 51 is also the length of kMigratorRows. The total catches a difference that the list does
    // not mention, and the loop below checks the wording of those that it does.
    EXPECT_EQ(migratorDiffers, 51u);
    // The single difference is RSConfigChkComplete: QVNDBInstall has a sentence for it, while the
    // tray falls back to the row name.
    EXPECT_EQ(dbInstallDiffers, 1u);
    for (const NamedText& row : kMigratorRows) {
        SCOPED_TRACE(std::string(row.Name.begin(), row.Name.end()));
        EXPECT_EQ(DefaultOf(TProductProgram::QVNMigrator, row.Name), row.Text);
    }
    EXPECT_EQ(DefaultOf(TProductProgram::QVNDBInstall, u"RSConfigChkComplete"),
              u"The Configuation Check is complete!");
    // A row whose text the product does not give shows its name.
    EXPECT_EQ(DefaultOf(TProductProgram::QVNTray, u"RSConfigChkComplete"), u"RSConfigChkComplete");
    // The flag tells a fallback from a real text, which the default itself cannot: here it is
    // simply the string "RSConfigChkComplete".
    EXPECT_FALSE(kResourceStringHasDefault[RSConfigChkComplete.Value]);
    EXPECT_TRUE(kResourceStringHasDefault[RSError.Value]);
}

TEST(CustomResourceStringsTest, RegistersEveryRowInOrderAndUnregisters) {
    // A local repository starts out empty, so the single product expected below can only be the
    // one registered here.
    platform::TResourceStringsRepository repository;
    {
        // QVNMigrator is chosen because it has wordings of its own, so the text fetched at the end
        // shows which table is in use.
        TCustomResourceStrings registration(TProductProgram::QVNMigrator, repository);
        ASSERT_TRUE(repository.ProductRegistered(u"Custom Resource Strings"));
        auto products = repository.Products();
        // Asserted, as products[0] is read next; the row count below is asserted because it bounds
        // the index into kResourceStringRows.
        ASSERT_EQ(products.size(), 1u);
        const auto& items = products[0]->Items();
        ASSERT_EQ(items.size(), kResourceStringRowCount);
        for (std::size_t row = 0; row < items.size(); ++row) {
            EXPECT_EQ(items[row].Name, kResourceStringRows[row].Name);
            // ResourceStringHandle builds its handle from the selected module, so equality shows
            // that the rows were registered for this program and not only under the right
            // identifiers.
            EXPECT_EQ(items[row].Handle, ResourceStringHandle(kResourceStringRows[row].Id));
        }
        EXPECT_EQ(items[1876].Handle, items[1891].Handle);
        // The wording comes from kMigratorRows, so the constructor must have switched the table
        // away from the tray's.
        EXPECT_EQ(LoadResString(RSAddInv), u"Add Invoice - #%S");
    }
    // Leaving the block ran the destructor, which takes the product out of the repository but
    // leaves QVNMigrator selected.
    EXPECT_FALSE(repository.ProductRegistered(u"Custom Resource Strings"));
}

TEST(CustomResourceStringsTest, LanguageFileReplacesTheTextsItNames) {
    // The process id in the name keeps test processes that run at the same time from sharing a
    // folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qvn_strings_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // The section name is the locale that StartLocalizer sets for "German". Three of the entries
    // name rows of the table; the fourth does not and has to be passed over.
    std::ofstream(folder / "German.ini") << "[1031]\n"
                                            "RSYes=Ja\n"
                                            "RSError=Fehler: %S\n"
                                            "RSASSIGNEMAIL=E-Mail zuweisen\n"
                                            "RSNotARow=ignored\n";
    platform::TResourceStringsRepository repository;
    {
        // The order of declaration matters: locals are destroyed in reverse, so the localizers go
        // first, while the product is still registered, and the registration goes last.
        TCustomResourceStrings registration(TProductProgram::QVNTray, repository);
        platform::TLocalizer localizer(repository);
        EXPECT_EQ(LoadResString(RSYes), u"Yes");  // before the localizer is on
        StartLocalizer(localizer, std::u16string(folder.u16string()), u"German");
        EXPECT_EQ(localizer.Locale(), 1031);
        EXPECT_TRUE(localizer.FileLoaded());
        EXPECT_EQ(LoadResString(RSYes), u"Ja");
        EXPECT_EQ(LoadResString(RSError), u"Fehler: %S");
        EXPECT_EQ(LoadResString(RSASSIGNEMAIL), u"E-Mail zuweisen");
        // A row that the file does not name keeps its default.
        EXPECT_EQ(LoadResString(RSNo), u"No");
        // Rows are counted, not names: one for RSYes, one for RSError and two for RSASSIGNEMAIL
        // make 4, and RSNotARow adds none.
        EXPECT_EQ(localizer.TranslatedCount(), 4u);  // RSASSIGNEMAIL's two rows

        platform::TLocalizer missing(repository);
        // The folder has no Klingon.ini and the name has no locale, so this covers both cases at
        // once: starting still succeeds, no file is loaded and the locale stays at 0.
        StartLocalizer(missing, std::u16string(folder.u16string()), u"Klingon");
        EXPECT_FALSE(missing.FileLoaded());
        EXPECT_EQ(missing.Locale(), 0);
    }
    // The tables outlive the registration, so fetching still works here and returns the tray's
    // default.
    EXPECT_EQ(LoadResString(RSYes), u"Yes");  // the localizer restored the defaults
    std::filesystem::remove_all(folder);
}

TEST(CustomResourceStringsTest, LanguageFileNameJoinsProgPathAndLanguage) {
    // The slash is added only where the path lacks one, so this call and the next give the same
    // file name.
    EXPECT_EQ(LanguageFileName(u"/opt/qvn", u"French"), "/opt/qvn/French.ini");
    EXPECT_EQ(LanguageFileName(u"/opt/qvn/", u"French"), "/opt/qvn/French.ini");
    // All backslashes are turned, not just the last, and the blank in the folder name is kept as
    // it is.
    EXPECT_EQ(LanguageFileName(u"C:\\Program Files\\QVN", u"Spanish"),
              "C:/Program Files/QVN/Spanish.ini");
    // With both parts empty only the extension is left; an empty path must not produce a leading
    // slash.
    EXPECT_EQ(LanguageFileName(u"", u""), ".ini");
}

}  // namespace
}  // namespace qvn
