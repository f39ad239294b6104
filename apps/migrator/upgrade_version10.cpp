// The upgrade to version 10: a visit per table in the fixed order, each running the table's
// pending version-10 steps (version10_steps.h) on the step runner of the version-11 upgrade,
// then the upgrade to version 11, then the final data steps on the version-11 tables.
//
// Invariants:
// 1. A step runs only when its condition holds for the table's version at the moment it is
//    reached, and every step with a restructure writes its own version, so the steps of one
//    table follow each other in one run and a second run restructures nothing.
// 2. Every visit and every final step is checkpointed with the tables its SQL writes, so a
//    restructure never stands without the statements that follow it and no row is added twice.
// 3. The status-added mark lives in the data folder (`.qvnmigrator-status-added`) from OBJECTS'
//    visit until the final schedule step is done, so a failed or killed run still gives every
//    equipment its own schedule when it is run again.

#include <filesystem>
#include <fstream>
#include <map>

#include "apps/migrator/data_module.h"
#include "apps/migrator/fuel_log.h"
#include "apps/migrator/splash.h"
#include "apps/migrator/table_layouts.h"
#include "apps/migrator/upgrade_helpers.h"
#include "apps/migrator/upgrade_version11.h"
#include "apps/migrator/version10_steps.h"
#include "apps/migrator/visit_checkpoint.h"
#include "engines/tarn/components/tarn_query.h"
#include "engines/tarn/components/tarn_table.h"
#include "platform/data/field.h"
#include "platform/locale/case_mapping.h"
#include "platform/text/unicode.h"
#include "platform/ui/console.h"
#include "product/strings/resource_string_ids.h"
#include "product/strings/resource_strings.h"
#include "product/strings/string_markers.h"

namespace qvn {

namespace {

namespace ui = platform::ui;

constexpr char kStatusMark[] = ".qvnmigrator-status-added";
constexpr std::u16string_view kTitle = u"QVNMigrator";

std::u16string Digits(int64_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

std::string Utf8(std::u16string_view text) {
    return platform::text::Utf16ToUtf8(text, platform::text::ConversionMode::Replacing);
}

// Field and index names are stored and looked up through this, so a name's case does not matter to
// a step's conditions.
std::u16string Upper(std::u16string_view text) {
    return platform::locale::LocaleUpperCase(0, text);
}

void Note(std::u16string_view text) {
    platform::ui::CurrentConsole().Write("QVNMigrator: " + Utf8(text) + "\n");
}

std::u16string UpgradeText() {
    // The title goes in with its quotes: the marker is replaced by 'QVNMigrator'.
    return SubstituteMarkers(LoadResString(RSUpgradeData),
                             {{u"%S", QuotedSqlText(std::u16string(kTitle))}});
}

// The tables a visit's statements write besides its own.
std::vector<std::u16string> WrittenBy(std::u16string_view table) {
    // The comparison is exact, so the names have to be spelled as the visit list spells them.
    // Version10Stage hands the result to Visit as the tables to checkpoint. When a step gains a
    // statement that writes another table, that table has to be added here, or a failed visit
    // would not put it back. OBJECTS and PARTS list the image tables because CopyPictures fills
    // them.
    const std::u16string name(table);
    if (name == u"OBJECTS" || name == u"PARTS") {
        return {name, u"IMAGES", u"IMAGES_DEFAULT"};
    }
    if (name == u"POSHIP") {
        return {name, u"PO"};
    }
    if (name == u"PMHIST") {
        return {name, u"SCHDATA", u"CONFIG"};
    }
    if (name == u"INVOICES" || name == u"HISTORY" || name == u"PO" || name == u"REPAIRS" ||
        name == u"RPRHIST") {
        return {name, u"CONFIG"};
    }
    return {name};
}

// "insert into T select cast(x as autoinc), rest": the table and "select rest".
std::optional<std::pair<std::u16string, std::u16string>> InsertWithNewKeys(
    std::u16string_view statement) {
    // The search runs on a lower-cased copy while the pieces are cut from the original, so
    // literals in the statement keep their case.
    const std::u16string lower = platform::locale::LocaleLowerCase(0, statement);
    const std::size_t into = lower.find(u"insert into ");
    const std::size_t select = lower.find(u" select cast(");
    const std::size_t cast = lower.find(u" as autoinc),");
    if (into == std::u16string::npos || select == std::u16string::npos ||
        cast == std::u16string::npos || into > select || select > cast) {
        return std::nullopt;
    }
    // 12 is the length of "insert into " and 13 that of " as autoinc),". From "insert into Images
    // select cast('' as AutoInc), partid from parts" come the table "Images" and a select of
    // partid from parts; the key column is gone.
    std::u16string table(statement.substr(into + 12, select - into - 12));
    std::erase(table, u' ');
    return std::make_pair(table,
                          u"select " + std::u16string(statement.substr(cast + 13)));
}

}  // namespace

// This build's engine gives `cast('' as autoinc)` no new keys in INSERT ... SELECT: such a
// statement selects its rows and appends them to the table (new keys from the table), by
// column name where every selected name is one of the table's, else by position after the
// key. The script's other statements run one by one, in order.
void TVersion11Upgrade::SqlWithNewKeys(const std::u16string& text) {
    // A script without such a cast goes to Sql whole and is not split.
    if (platform::locale::LocaleLowerCase(0, text).find(u" as autoinc)") == std::u16string::npos) {
        Sql(text);
        return;
    }
    std::vector<std::u16string> statements;
    std::u16string current;
    // Every ";" ends a statement, even one inside a quoted literal, so a script that takes this
    // path must not have one in its texts.
    for (char16_t c : text) {
        if (c == u';') {
            statements.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    statements.push_back(current);
    for (const std::u16string& statement : statements) {
        // A script that ends in ";" leaves an empty or blank last piece, which is skipped.
        if (statement.find_first_not_of(u" \r\n\t") == std::u16string::npos) {
            continue;
        }
        const auto insert = InsertWithNewKeys(statement);
        if (!insert) {
            Sql(statement);
            continue;
        }
        auto rows = Select(insert->second);
        auto target = TempTable(insert->first);
        target->Open();
        // One selected name unknown to the table switches the whole statement to copying by
        // position. Then selected column 0 goes to field 1, because field 0 is the key that the
        // select no longer contains, and selected columns beyond the table's last field are
        // dropped.
        bool byName = true;
        for (int i = 0; i < rows->FieldCount(); ++i) {
            byName = byName && target->FindField(rows->Fields()[i]->FieldName()) != nullptr;
        }
        for (rows->First(); !rows->Eof(); rows->Next()) {
            target->Append();
            for (int i = 0; i < rows->FieldCount() && (byName || i + 1 < target->FieldCount());
                 ++i) {
                platform::TField& from = *rows->Fields()[i];
                platform::TField& to =
                    byName ? *target->FieldByName(from.FieldName()) : *target->Fields()[i + 1];
                // A null is not assigned, so the field keeps whatever Append gave it.
                if (!from.IsNull()) {
                    to.SetAsVariant(from.AsVariant());
                }
            }
            target->Post();
        }
        target->Close();
        rows->Close();
    }
}

std::string TVersion11Upgrade::StatusMarkPath() const {
    return Utf8(FDataMod.DataDirectory()) + "/" + kStatusMark;
}

void TVersion11Upgrade::Bar(int position) {
    ui::TProgressDisplay& progress = FSplash.Progress();
    progress.SetPosition(position);
    progress.Refresh();
}

void TVersion11Upgrade::StageText(const std::u16string& text) {
    ui::TProgressDisplay& progress = FSplash.Progress();
    progress.SetText(text);
    progress.Refresh();
}

void TVersion11Upgrade::RunFromVersion10() {
    Version10Stage();
    Run();
    FinalSteps();
}

void TVersion11Upgrade::Version10Stage() {
    ui::TProgressDisplay& progress = FSplash.Progress();
    progress.SetText(UpgradeText());
    progress.SetPosition(0);
    progress.Show();
    // A previous run may have finished OBJECTS' visit and stopped later. Its step is then not due
    // again, so the mark in the folder is the only sign that the final schedule step is still
    // owed.
    FStatusAdded = std::filesystem::exists(StatusMarkPath());
    for (const TVersion10Visit& visit : Version10Visits()) {
        // The lambda holds `visit` by reference and is meant to run within this call. `Steps` is
        // only the key by which RunVersion10Steps finds the list of steps.
        Visit(visit.Table, u"", visit.Optional, WrittenBy(visit.Table),
              [this, &visit] { RunVersion10Steps(visit.Steps); });
        // A negative position leaves the progress bar where it is.
        if (visit.Bar >= 0) {
            Bar(visit.Bar);
        }
    }
}

// Runs the steps listed under `key` on the table of the current visit. The version is read afresh
// before each step, so a step that raises it decides which of the later ones still apply; the
// order of the list is therefore part of its meaning.
void TVersion11Upgrade::RunVersion10Steps(std::u16string_view key) {
    for (const TStep10& step : Version10Steps(key)) {
        FTable->Close();
        if (!step.Condition.Holds(FTable->GetUserMajorVersion(), FTable->GetUserMinorVersion())) {
            continue;
        }
        FStep = step.Name;
        const bool restructures =
            std::any_of(step.Primitives.begin(), step.Primitives.end(),
                        [](const TPrimitive& p) { return p.Kind == TPrimitiveKind::Restructure; });
        // A step reports one checkpoint at its start if it has no restructure. Otherwise
        // RunPrimitive reports it right after the restructure, so that a failure there falls
        // between the new structure and the statements that follow it.
        if (!restructures) {
            Checkpoint(FStep);
        }
        // A restructure that changes only indexes takes the engine's index rebuild, which loses
        // the table's index backup between two steps of one visit; the same changes made by
        // statements leave the restructure only the version and description to write.
        const bool indexesOnly =
            std::any_of(step.Primitives.begin(), step.Primitives.end(),
                        [](const TPrimitive& p) { return p.Kind == TPrimitiveKind::Change; }) &&
            std::all_of(step.Primitives.begin(), step.Primitives.end(), [](const TPrimitive& p) {
                // Primitives of other kinds do not count against the step: one with two added
                // indexes and an SQL statement still qualifies, while a single changed field sends
                // all its changes through the restructure. The any_of is needed because all_of is
                // also true for a step without changes.
                return p.Kind != TPrimitiveKind::Change ||
                       p.Change.Kind == TChangeKind::AddIndex ||
                       p.Change.Kind == TChangeKind::RemoveIndex ||
                       p.Change.Kind == TChangeKind::IndexFields;
            });
        // The name conditions below are answered from these sets, which start empty for every
        // step. A step therefore needs a Read or Refresh before its first conditional primitive.
        // Without one, IfNoField and IfNoIndex would hold for any name and IfField for none.
        FLoadedFields.clear();
        FLoadedIndexes.clear();
        for (const TPrimitive& primitive : step.Primitives) {
            // All conditions given on a primitive have to hold; an empty one does not restrict it.
            // With IfNoField naming a field the table already has, the primitive is skipped, so a
            // field is not added twice.
            if ((!primitive.IfNoField.empty() && FLoadedFields.count(Upper(primitive.IfNoField))) ||
                (!primitive.IfField.empty() && !FLoadedFields.count(Upper(primitive.IfField))) ||
                (!primitive.IfNoIndex.empty() &&
                 FLoadedIndexes.count(Upper(primitive.IfNoIndex)))) {
                continue;
            }
            if (indexesOnly && primitive.Kind == TPrimitiveKind::Change) {
                ChangeIndexBySql(primitive.Change);
                continue;
            }
            RunPrimitive(primitive);
        }
        FTable->Close();
    }
}

// Loads the definitions stored with the table and takes a snapshot of their names for the
// conditions in RunVersion10Steps.
void TVersion11Upgrade::LoadDefinitions() {
    FTable->Close();
    FTable->LoadFieldDefs();
    FTable->LoadIndexDefs();
    FLoadedFields.clear();
    FLoadedIndexes.clear();
    for (int i = 0; i < FTable->TableFieldDefs().Count(); ++i) {
        FLoadedFields.insert(Upper(FTable->TableFieldDefs().Items(i).Name()));
    }
    for (int i = 0; i < FTable->IndexDefs().Count(); ++i) {
        FLoadedIndexes.insert(Upper(FTable->IndexDefs().Items(i).Name()));
    }
}

// Carries out one primitive on the visit's table. Changes come before their Restructure in a step:
// Change only edits the definitions held by FTable, and Restructure then writes them together with
// the new version. Most cases close the table first because they work on its files as a whole.
void TVersion11Upgrade::RunPrimitive(const TPrimitive& primitive) {
    switch (primitive.Kind) {
        case TPrimitiveKind::Read:
            FTable->Close();
            FTable->UpgradeTable();
            LoadDefinitions();
            break;
        // Unlike Read, this brings the table's format up to date without loading definitions, so
        // the name sets stay as they were.
        case TPrimitiveKind::Format:
            FTable->Close();
            FTable->UpgradeTable();
            break;
        case TPrimitiveKind::Refresh:
            LoadDefinitions();
            break;
        case TPrimitiveKind::Change:
            ApplyChange(*FTable, primitive.Change);
            break;
        case TPrimitiveKind::Restructure:
            FRemovedNow.clear();
            Restructure(primitive.Minor, primitive.Text, false, primitive.Major);
            Checkpoint(FStep);
            break;
        case TPrimitiveKind::Repair:
            FTable->Close();
            FTable->RepairTable(true);
            FTable->OptimizeTable(u"", false);
            break;
        case TPrimitiveKind::RepairOnly:
            FTable->Close();
            FTable->RepairTable(true);
            break;
        case TPrimitiveKind::Optimize:
            FTable->Close();
            FTable->OptimizeTable(u"", false);
            break;
        case TPrimitiveKind::Sql:
            SqlWithNewKeys(ComposeSql(primitive.Text, primitive.Args));
            break;
        // Sets a counter in CONFIG from the rows of the visited table. An empty table has no
        // highest key to count from, so the counter is set to 1 directly and the step's own
        // statement runs only when there are rows.
        case TPrimitiveKind::Recount: {
            FTable->Close();
            FTable->Open();
            const bool empty = FTable->IsEmpty();
            FTable->Close();
            if (empty) {
                Sql(u"update config set " + primitive.Counter + u" = 1 ");
                break;
            }
            Sql(primitive.Text);
            break;
        }
        case TPrimitiveKind::Action:
            RunAction(primitive.Action);
            break;
    }
}

void TVersion11Upgrade::RunAction(TStepAction action) {
    switch (action) {
        case TStepAction::ObjectsImages:
            CopyPictures(false);
            break;
        case TStepAction::PartsImages:
            CopyPictures(true);
            break;
        case TStepAction::StatusAdded: {
            // The flag serves FinalSteps in this run and the file a later run. Only the file's
            // existence is ever tested, so writing it again when the step is repeated does no
            // harm.
            FStatusAdded = true;
            std::ofstream(StatusMarkPath()) << "status added\n";
            break;
        }
        case TStepAction::LocalCompanyRow:
            FTable->Close();
            FTable->Open();
            FTable->Insert();
            FTable->FieldByName(u"image")->SetAsInteger(14);
            // This is the root of the location tree. Its parent -2 matches neither filter of step
            // "final 8", while the rows directly below it, with parent -1, are the ones that go to
            // rbloc.
            FTable->FieldByName(u"lo_id")->SetAsInteger(-1);
            FTable->FieldByName(u"lo_parent")->SetAsInteger(-2);
            FTable->FieldByName(u"location")->SetAsString(LoadResString(RSYourCompany));
            FTable->Post();
            FTable->Close();
            break;
        case TStepAction::SchedulesDateType:
            FTable->Close();
            FTable->Open();
            for (FTable->First(); !FTable->Eof(); FTable->Next()) {
                FTable->Edit();
                FTable->FieldByName(u"DateType")->SetAsString(LoadResString(RSDays));
                FTable->Post();
            }
            FTable->Close();
            break;
        case TStepAction::EmployeesTypes:
            SetEmployeeTypes();
            break;
        case TStepAction::RemoveReportFiles:
            try {
                const std::filesystem::path folder(Utf8(FDataMod.GetPrivateDirectory()));
                // The paths are collected first and removed afterwards, because the standard
                // leaves open what a directory iterator shows once entries of its folder are
                // deleted.
                std::vector<std::filesystem::path> doomed;
                for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                    const std::string name = Utf8(platform::locale::LocaleLowerCase(
                        0, platform::text::Utf8ToUtf16(entry.path().filename().string())));
                    // The dot belongs to each prefix: "Results_Out.dat" matches after
                    // lower-casing, "results_out2.dat" does not.
                    if (!entry.is_directory() &&
                        (name.starts_with("repairs_out.") || name.starts_with("resobj_out.") ||
                         name.starts_with("respart_out.") || name.starts_with("results_out."))) {
                        doomed.push_back(entry.path());
                    }
                }
                // The first file that cannot be removed ends the loop, so the ones after it stay
                // as well.
                for (const auto& path : doomed) {
                    std::filesystem::remove(path);
                }
            } catch (...) {
                // Work files that cannot be removed are left behind.
            }
            break;
        case TStepAction::ReadSchData: {
            auto tasks = TempTable(u"SCHDATA");
            // A SCHDATA that is already at major version 10 or later is left alone, so repeating
            // the action changes nothing.
            if (tasks->GetUserMajorVersion() < 10) {
                tasks->UpgradeTable();
                tasks->LoadFieldDefs();
                tasks->LoadIndexDefs();
            }
            break;
        }
        case TStepAction::FuelStageText:
            StageText(LoadResString(RSUpdatingFuelData));
            break;
        case TStepAction::UpgradeStageText:
            StageText(UpgradeText());
            break;
    }
}

// OBJECTS' or PARTS' pictures into Images (and Images_Default where it exists). A table with
// pictures but no Images makes Images first, in the layout its last version-10 step gives.
void TVersion11Upgrade::CopyPictures(bool parts) {
    const std::u16string source = parts ? u"parts" : u"objects";
    const std::u16string key = parts ? u"partid" : u"objectid";
    const std::u16string category = parts ? u"Part" : u"Object";
    // Without pictures nothing is created, so a database that never had an Images table does not
    // get an empty one.
    if (!Exists(u"Images")) {
        auto rows = Select(u"select count(*) as n from " + source + u" where image is not null");
        const bool any = rows->FieldByName(u"n")->AsInteger() > 0;
        rows->Close();
        if (!any) {
            return;
        }
        auto images = TempTable(u"IMAGES");
        StoreDefs(*images, {{{u"ImageID", platform::TFieldType::ftAutoInc},
                             {u"SourceID", platform::TFieldType::ftInteger},
                             {u"Category", platform::TFieldType::ftString, 20},
                             {u"DefaultImage", platform::TFieldType::ftBoolean},
                             {u"Description", platform::TFieldType::ftMemo},
                             {u"Image", platform::TFieldType::ftBlob}},
                            {{u"GroupIdx", u"SourceID;Category;DefaultImage", {}}}});
        tarn::TTarnTableOptions options;
        // The version has to agree with the layout stored above, since the steps a table still
        // gets are chosen by its version.
        options.UserMajorVersion = 10;
        options.UserMinorVersion = 2;
        options.Description = u"Images Table";
        images->CreateTable(options);
        Note(u"table " + Upper(source) + u": the pictures go into a new table IMAGES");
    }
    // The copy for OBJECTS empties both tables and the copy for PARTS adds to them. The objects
    // therefore have to be copied first, or the pictures of the parts would be lost.
    if (!parts) {
        Sql(u"empty table if exists Images");
        Sql(u"empty table if exists Images_Default");
    }
    // InsertWithNewKeys recognises this statement by "select cast(" and " as AutoInc),", so the
    // spacing of these parts must stay as it is. The category tells parts from objects, whose keys
    // can have the same numbers in SourceID.
    SqlWithNewKeys(u"insert into Images select cast(" + QuotedSqlText(u"") + u" as AutoInc), " + key +
        u", " + QuotedSqlText(category) + u", True, " + QuotedSqlText(u"") + u", image from " +
        source + u" where image is not null");
    if (Exists(u"Images_Default")) {
        // The rows are read back from Images so that both tables hold the same ImageID for a
        // picture. For parts the filter keeps out the object rows, which the earlier copy has
        // already brought over; after the objects' copy Images holds nothing else, so no filter is
        // needed.
        Sql(u"insert into Images_Default select imageid, sourceid, category, defaultimage, "
            u"description, image from images" +
            (parts ? u" where category = " + QuotedSqlText(category) : std::u16string()));
    }
}

// EMPLOYEES' second pass: the type of every employee from the list rows of the Technician and
// Driver types. A missing row leaves that update out and says so.
void TVersion11Upgrade::SetEmployeeTypes() {
    const std::pair<TResourceStringId, const char16_t*> kinds[] = {{RSTech, u"true"},
                                                                   {RSDriver, u"false"}};
    for (const auto& [text, tech] : kinds) {
        std::u16string value = LoadResString(text);
        // The list row is found by its exact value, so a colon in the resource text has to go
        // first.
        std::erase(value, u':');
        tarn::TTarnQuery& query = FDataMod.qryGeneric();
        query.Close();
        query.SetSQL(u"select id from lists where value = " + QuotedSqlText(value));
        query.Open();
        std::optional<int64_t> id;
        if (!query.Eof() && !query.FieldByName(u"id")->IsNull()) {
            id = query.FieldByName(u"id")->AsInteger();
        }
        // The data module shares this query with other code, so it is closed and its text cleared
        // before the update or the next pass.
        query.Close();
        query.SetSQL(u"");
        if (!id) {
            Note(u"table EMPLOYEES: no list row " + QuotedSqlText(value) +
                 u"; the employees' type was not set from it");
            continue;
        }
        // With id 7 for the first kind this runs "update employees e set e.typeid = 7 where e.tech
        // = true;".
        Sql(u"update employees e set e.typeid = " + Digits(*id) + u" where e.tech = " + tech +
            u";");
    }
}

void TVersion11Upgrade::FinalSteps() {
    FStatusAdded = FStatusAdded || std::filesystem::exists(StatusMarkPath());
    if (FStatusAdded) {
        // The list names every table that GiveEachEquipmentItsSchedule writes, directly or by SQL,
        // CONFIG being there for the NextServiceID counter. It has to grow with that method.
        Visit(u"SCHEDULES", u"", false,
              {u"SCHEDULES", u"SCHDATA", u"OBJECTS", u"MTCDATA", u"PMHIST", u"CONFIG"}, [this] {
                  FStep = u"final 7";
                  Checkpoint(FStep);
                  GiveEachEquipmentItsSchedule();
              });
        // Reached only when the visit has returned normally. An exception leaves the mark in
        // place, and the next run does the step again.
        std::filesystem::remove(StatusMarkPath());
        FStatusAdded = false;
    }
    Visit(u"RBDEPT", u"", false, {u"RBDEPT", u"RBLOC"}, [this] {
        FStep = u"final 8";
        Checkpoint(FStep);
        // Only the report tables that exist are filled.
        for (const char16_t* table : {u"rbdept", u"rbloc"}) {
            if (!Exists(table)) {
                continue;
            }
            const std::u16string name(table);
            // Emptying the table before the insert lets the step run again without doubling its
            // rows.
            Sql(u"empty table if exists " + name);
            Sql(u"insert into " + name + u" select lo_id, location from local where " +
                (name == u"rbdept" ? u"lo_parent>-1" : u"lo_parent = -1"));
        }
    });
    Visit(u"CONFIG", u"", false, {u"CONFIG"}, [this] {
        FStep = u"final 9";
        Checkpoint(FStep);
        Sql(u"Update Config Set PMCLastRun=(Current_Date - 1)");
    });
    ui::TProgressDisplay& progress = FSplash.Progress();
    progress.Hide();
}

// Every equipment gets a schedule of its own, named as the equipment, holding the tasks of the
// schedule it used. The first equipment of a shared schedule takes its tasks; each later one
// gets copies (new keys from NextServiceID) and its maintenance data and history follow them.
void TVersion11Upgrade::GiveEachEquipmentItsSchedule() {
    tarn::TTarnTable& schedules = FDataMod.tblSchedules();
    tarn::TTarnTable& equipment = FDataMod.tblAltObjects();
    DeleteAllRecords(schedules);
    schedules.Open();
    equipment.Open();
    equipment.First();
    // Maps an old schedule to the new one that took its tasks. Say two equipments share schedule 5
    // and get 11 and 12. The first moves the tasks from 5 to 11 and records 5 -> 11. The second
    // finds 5 in the map and copies the tasks now stored under 11, since none are left under 5.
    std::map<int64_t, int64_t> movedTo;
    while (!equipment.Eof()) {
        schedules.Insert();
        schedules.FieldByName(u"SchedName")
            ->SetAsString(equipment.FieldByName(u"ObjectTitle")->AsString());
        schedules.Post();
        // The key is read after Post because it is not set here: the table supplies it.
        const int32_t schedule = schedules.FieldByName(u"SchedID")->AsInteger();
        const int64_t old = equipment.FieldByName(u"SchedID")->AsInteger();
        const int32_t objectId = equipment.FieldByName(u"ObjectID")->AsInteger();
        const auto moved = movedTo.find(old);
        if (moved == movedTo.end()) {
            // The rows are matched by number alone, so this relies on a new SchedID never being
            // equal to an old one that is still to be handled.
            Sql(u"update schdata set schedid=" + Digits(schedule) + u" where schedid=" +
                Digits(old));
            movedTo[old] = schedule;
        } else {
            auto tasks = TempTable(u"SCHDATA");
            tasks->Open();
            // The rows are gathered before any is added, because Append moves the cursor of the
            // same table that the scan walks through.
            std::vector<std::vector<platform::Variant>> copies;
            for (tasks->First(); !tasks->Eof(); tasks->Next()) {
                if (tasks->FieldByName(u"SchedID")->AsInteger() != moved->second) {
                    continue;
                }
                std::vector<platform::Variant> row;
                for (int i = 0; i < tasks->FieldCount(); ++i) {
                    row.push_back(tasks->Fields()[i]->AsVariant());
                }
                copies.push_back(std::move(row));
            }
            for (const auto& row : copies) {
                const int32_t task = NextId(u"NextServiceID");
                int64_t oldTask = 0;
                tasks->Append();
                for (int i = 0; i < tasks->FieldCount(); ++i) {
                    platform::TField& field = *tasks->Fields()[i];
                    const std::u16string name = Upper(field.FieldName());
                    // The table gives the copy its own value for this field, so the one from the
                    // source row is not carried over.
                    if (field.DataType() == platform::TFieldType::ftAutoInc) {
                        continue;
                    }
                    if (name == u"SCHEDID") {
                        field.SetAsInteger(schedule);
                    } else if (name == u"MTCID") {
                        // The old task number is kept for the updates below, which need it to find
                        // the rows that belonged to the copied task.
                        oldTask = row[std::size_t(i)].IsNull() ? 0 : row[std::size_t(i)].AsInt64();
                        field.SetAsInteger(task);
                    } else {
                        field.SetAsVariant(row[std::size_t(i)]);
                    }
                }
                tasks->Post();
                for (const char16_t* table : {u"mtcdata", u"pmhist"}) {
                    // Limited to this equipment, so the first one keeps its history under the old
                    // number. With task 40 copied as 95 for equipment 3: "update mtcdata set
                    // mtcid=95 where objectid=3 and mtcid=40".
                    Sql(u"update " + std::u16string(table) + u" set mtcid=" + Digits(task) +
                        u" where objectid=" + Digits(objectId) + u" and mtcid=" +
                        Digits(oldTask));
                }
            }
            tasks->Close();
        }
        equipment.Edit();
        equipment.FieldByName(u"SchedID")->SetAsInteger(schedule);
        equipment.Post();
        equipment.Next();
    }
    schedules.Close();
    equipment.Close();
    // There is no where clause: every equipment gets these values, whatever it held before. The
    // two texts come from the resources and are quoted for that reason.
    Sql(u"update objects set status=" + QuotedSqlText(LoadResString(RSActive)) +
        u",trackbydate=" + QuotedSqlText(LoadResString(RSDays)) +
        u",regionid=1,deptid=4,mtcchk=0");
}

void UpgradeTablesToVersion10(TdataMod& dataMod, TfrmSplash& splash) {
    // One object carries all three stages, so the status-added flag set in the first is still
    // known in the last.
    TVersion11Upgrade(dataMod, splash).RunFromVersion10();
}

}  // namespace qvn
