// The upgrade to version 11: the order of the visits, the step runner and the conversions.
//
// Invariants:
// 1. A step runs only on the version its condition names (11.0 below major 11, 11.n at exactly
//    11.(n-1)) and ends by writing its own version, so a second run restructures nothing.
// 2. A conversion listed with a step runs only in the visit in which that step runs; the
//    visit's checkpoint makes "runs" mean "ran whole": a visit that fails is put back as before
//    it, so a repeated run never adds the same tasks, vendors or rows twice.
// 3. Within one visit a column is never cut by a step that a later step of the same visit
//    widens again (the later size wins at once); any value a restructure still cuts or cannot
//    convert is reported on standard error, table and column.

#include "apps/migrator/upgrade_version11.h"

#include <cmath>
#include <optional>

#include "apps/migrator/creation_script.h"
#include "apps/migrator/data_module.h"
#include "apps/migrator/fuel_log.h"
#include "apps/migrator/splash.h"
#include "apps/migrator/upgrade_helpers.h"
#include "apps/migrator/version11_steps.h"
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

// The decimal text of a number is plain ASCII, so widening it character by character to UTF-16
// loses nothing; -1 gives u"-1". Keys are pasted into the SQL texts below in this form.
std::u16string Digits(int64_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// Replacing mode swaps what is not valid UTF-16 for a replacement character instead of raising an
// error, so building a message does not itself stop the upgrade.
std::string Utf8(std::u16string_view text) {
    return platform::text::Utf16ToUtf8(text, platform::text::ConversionMode::Replacing);
}

void Note(std::u16string_view text) {
    ui::CurrentConsole().Write("QVNMigrator: " + Utf8(text) + "\n");
}

std::u16string Res(TResourceStringId id) {
    return LoadResString(id);
}

// Removes each occurrence of the given characters, wherever it stands. Resource strings made as
// form labels are reused as stored values this way: a label "Dealer:" without u":" is stored as
// "Dealer".
std::u16string Without(std::u16string text, std::u16string_view characters) {
    std::erase_if(
        text, [characters](char16_t c) { return characters.find(c) != std::u16string_view::npos; });
    return text;
}

// Cuts blanks only, not tabs or line ends: "  a b " becomes "a b", with the inner blank kept.
std::u16string Trimmed(std::u16string text) {
    const auto first = text.find_first_not_of(u' ');
    // A text of blanks only, or an empty one, has no first character to keep. Without this return,
    // substr would be called with npos and throw.
    if (first == std::u16string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

// The quotes are already part of the result, so callers paste it straight into a statement.
std::u16string Today() {
    return QuotedSqlText(FormatDateForSql(u"yyyy-mm-dd", platform::Date()));
}

// The tables of the upgrade to version 10 and the minor version of their last step there.
struct TVersion10Table {
    std::u16string_view Name;
    int LastMinor;
    bool Optional;
};
constexpr TVersion10Table kVersion10Tables[] = {
    {u"OBJECTS", 2, false},      {u"CONFIG", 1, false},       {u"CUSTLBLS", 0, false},
    {u"CUSTOMERS", 0, false},    {u"EMPLOYEEC", 0, false},    {u"EMPLOYEES", 2, false},
    {u"EXTHIST", 0, true},       {u"FLUIDS", 1, false},       {u"FUEL", 2, false},
    {u"HISTORY", 3, false},      {u"IMAGES", 2, true},        {u"INVOICES", 0, false},
    {u"LABRHIST", 1, false},     {u"LISTS", 3, false},        {u"LOCAL", 4, false},
    {u"MTCDATA", 1, false},      {u"PARTHIST", 2, false},     {u"PARTS", 4, false},
    {u"PARTSASC", 0, false},     {u"PAYMENTS", 0, false},     {u"PMHIST", 4, false},
    {u"PO", 0, false},           {u"PO_D", 1, false},         {u"POSHIP", 0, false},
    {u"RBDEPT", 0, true},        {u"RBITEM", 7, true},        {u"RBLOC", 0, true},
    {u"RECEIPTS", 0, false},     {u"REPAIRS", 1, true},       {u"RPRHIST", 2, true},
    {u"RPRLIST", 0, false},      {u"SCHDATA", 2, false},      {u"SCHEDULES", 0, false},
    {u"SECPROFACCESS", 1, true}, {u"SECUSERACCESS", 1, true}, {u"TIREHIST", 0, true},
    {u"TIREINV", 0, true},       {u"TRIPLOG", 1, true},       {u"VENDOR", 0, false},
};

// ConvertListsRows stores these texts as they stand, code and name together in one value, as the
// rows of the STATE list.
const char16_t* const kStates[] = {
    u"AL - Alabama",        u"AK - Alaska",       u"AZ - Arizona",      u"AR - Arkansas",
    u"CA - California",     u"CO - Colorado",     u"CT - Connecticut",  u"DE - Delaware",
    u"FL - Florida",        u"GA - Georgia",      u"HI - Hawaii",       u"ID - Idaho",
    u"IL - Illinois",       u"IN - Indiana",      u"IA - Iowa",         u"KS - Kansas",
    u"KY - Kentucky",       u"LA - Louisiana",    u"ME - Maine",        u"MD - Maryland",
    u"MA - Massachusetts",  u"MI - Michigan",     u"MN - Minnesota",    u"MS - Mississippi",
    u"MO - Missouri",       u"MT - Montana",      u"NE - Nebraska",     u"NV - Nevada",
    u"NH - New Hampshire",  u"NJ - New Jersey",   u"NM - New Mexico",   u"NY - New York",
    u"NC - North Carolina", u"ND - North Dakota", u"OH - Ohio",         u"OK - Oklahoma",
    u"OR - Oregon",         u"PA - Pennsylvania", u"RI - Rhode Island", u"SC - South Carolina",
    u"SD - South Dakota",   u"TN - Tennessee",    u"TX - Texas",        u"UT - Utah",
    u"VT - Vermont",        u"VA - Virginia",     u"WA - Washington",   u"WV - West Virginia",
    u"WI - Wisconsin",      u"WY - Wyoming",
};

// VisitSecurity uses this list twice: to put the tables under its checkpoint and to delete them at
// its end. Keeping one list for both means that a table deleted there is also one that a failed
// visit puts back.
const char16_t* const kUcsTables[] = {
    u"UCS_APP_INFO", u"UCS_AUDIT",    u"UCS_COMPS",   u"UCS_FORMS",    u"UCS_LOGIN_TRACE",
    u"UCS_PACCESS",  u"UCS_PROFILES", u"UCS_UACCESS", u"UCS_USERINFO", u"UCS_USERS",
};

}  // namespace

// The name is upper-cased first because the entries are compared exactly and written in capitals,
// so "fuel" finds FUEL and gives 2. A table that is not listed gives 0, the same answer as a
// listed table whose last step was 0, so 0 does not tell the two apart.
int Version10LastMinor(std::u16string_view table) {
    const std::u16string upper = platform::locale::LocaleUpperCase(0, table);
    for (const TVersion10Table& entry : kVersion10Tables) {
        if (entry.Name == upper) {
            return entry.LastMinor;
        }
    }
    return 0;
}

// One table component serves the whole upgrade: Point moves it from table to table, and the step
// runner and most conversions work on whatever it points at. It takes database and session from
// the data module, as the helper tables and queries further down do, so they all see the same
// files.
TVersion11Upgrade::TVersion11Upgrade(TdataMod& dataMod, TfrmSplash& splash)
    : FDataMod(dataMod), FSplash(splash), FTable(std::make_unique<tarn::TTarnTable>()) {
    FTable->SetName(u"Table4Upgrade");
    FTable->SetDatabaseName(dataMod.dbMain().DatabaseName());
    FTable->SetSessionName(dataMod.SessionMain().SessionName());
    FTable->SetFiltered(true);
    // A restructure calls this handler when it would lose a value. FRemovedNow holds, in capitals,
    // the columns the running step removes, so the context is upper-cased before the lookup. The
    // handler captures this, which holds because the object owns FTable.
    FTable->OnDataLost = [this](tarn::TTarnTable&, tarn::TDataLossCause cause,
                                const std::u16string& context, bool& continueOn, bool& stopAsking) {
        // A column the step removes is meant to go; a value cut or not convertible is not.
        if (cause != tarn::TDataLossCause::dlFieldDeletion &&
            !FRemovedNow.count(platform::locale::LocaleUpperCase(0, context))) {
            Note(u"table " + FTableName + u": a value could not be kept (" + context + u")");
        }
        // A loss is reported but does not stop the restructure. Leaving stopAsking false keeps the
        // engine calling for later losses too, so one note does not silence the rest.
        continueOn = true;
        stopAsking = false;
    };
}

TVersion11Upgrade::~TVersion11Upgrade() = default;

// The upper bound matters to callers that compute a position: ConvertListsRows reaches 103 on its
// last row, which is shown as 100.
void TVersion11Upgrade::Show(int position) {
    ShowUpgradeProgress(FSplash, FDisplay, std::min(position, 100));
}

// Must come before steps or conversions that work on FTable. The component is closed before its
// name changes, and an old filter is cleared because the component is set to filter and would
// otherwise hide rows of the next table. FTableName is kept beside it for step lookup, SQL texts
// and messages.
void TVersion11Upgrade::Point(std::u16string_view table) {
    FTable->Close();
    FTable->SetFilter(u"");
    FTable->SetTableName(std::u16string(table));
    FTableName = std::u16string(table);
}

// A probe of its own leaves FTable pointing where it was, so a visit can ask about another table
// in the middle of its work.
bool TVersion11Upgrade::Exists(std::u16string_view table) {
    tarn::TTarnTable probe;
    probe.SetSessionName(FDataMod.SessionMain().SessionName());
    probe.SetDatabaseName(FDataMod.dbMain().DatabaseName());
    probe.SetTableName(std::u16string(table));
    return probe.GetExists();
}

// The answer changes as soon as step 11.0 has run. A visit that converts rows after that step must
// therefore ask before it and keep the answer.
bool TVersion11Upgrade::OlderThan11() {
    FTable->Close();
    return FTable->GetUserMajorVersion() < 11;
}

// True only for an exact 11.minor. Unlike OlderThan11 it can be asked after a step, to learn that
// the table now stands at that version.
bool TVersion11Upgrade::AtVersion(int minor) {
    FTable->Close();
    return FTable->GetUserMajorVersion() == 11 && FTable->GetUserMinorVersion() == minor;
}

// Saves nothing itself: it records the step name that Visit puts into its failure message and
// tells an observer, if one is set, what comes next. The files are kept by TVisitCheckpoint. Call
// it before the work it names, or a failure is reported under the previous step.
void TVersion11Upgrade::Checkpoint(const std::u16string& step) {
    FStep = step;
    if (OnCheckpoint) {
        OnCheckpoint(FTableName, step);
    }
}

// The 1000 stands for "no limit": it only has to lie above the highest minor version in the step
// lists.
void TVersion11Upgrade::RunSteps(const THooks& hooks) {
    RunStepsUpTo(1000, hooks);
}

// Collects the steps first and runs them afterwards. A table below major 11 counts as minor -1, so
// step 0 fits next. With steps 0, 1, 2, 3, a table at 10.4 gets all four, a table at 11.1 gets 2
// and 3, and a table at 11.3 gets none. With untilMinor 0 only step 0 can be chosen.
void TVersion11Upgrade::RunStepsUpTo(int untilMinor, const THooks& hooks) {
    FTable->Close();
    const std::vector<TStepDef>& steps = TableSteps(FTableName);
    const int major = FTable->GetUserMajorVersion();
    int current = major < 11 ? -1 : FTable->GetUserMinorVersion();
    std::vector<std::size_t> pending;
    // Stops at the first step above the limit, so the list must be in ascending order of Minor; a
    // lower step standing behind a higher one would not be reached.
    for (std::size_t i = 0; i < steps.size() && steps[i].Minor <= untilMinor; ++i) {
        // Only the direct successor is taken, and current then moves on as if the step had run.
        // With a gap, say steps 0 and 2, step 2 is not chosen for a table at 11.0, because 2 is
        // not 0 + 1.
        if (steps[i].Minor == current + 1) {
            pending.push_back(i);
            current = steps[i].Minor;
        }
    }
    for (std::size_t k = 0; k < pending.size(); ++k) {
        RunStep(pending, k, hooks);
    }
}

// Runs one step in a fixed order: load definitions, change them in memory, hook, restructure,
// hook, repair and optimize. The indexes in pending refer to the step list of FTableName, which is
// looked up anew on each call, so a hook must not leave FTable pointed at another table.
void TVersion11Upgrade::RunStep(const std::vector<std::size_t>& pending, std::size_t k,
                                const THooks& hooks) {
    const std::vector<TStepDef>& steps = TableSteps(FTableName);
    const TStepDef& step = steps[pending[k]];
    FStep = u"11." + Digits(step.Minor);
    // Sizes the later steps of this visit give: the visit runs those too.
    const std::map<std::u16string, int> later = LaterSizes(steps, pending[k]);
    // Loaded anew for each step, because the step before it restructured the table. ApplyChange
    // then edits these definitions in memory, and nothing reaches the file until Restructure.
    FTable->Close();
    FTable->UpgradeTable();
    FTable->LoadFieldDefs();
    FTable->LoadIndexDefs();
    // Filled before the restructure because the data-loss handler reads it during that call. It
    // covers this step alone: a column removed by another step must not hide a loss here.
    FRemovedNow.clear();
    for (const TDefChange& change : step.Changes) {
        if (change.Kind == TChangeKind::Remove) {
            FRemovedNow.insert(platform::locale::LocaleUpperCase(0, change.Name));
        }
    }
    // The first test is needed because all_of is true for an empty list: a step with no changes,
    // or with progress marks only, is not an index step. One column change among the index changes
    // is enough to send the whole step through the definitions instead.
    const bool indexesOnly =
        std::any_of(step.Changes.begin(), step.Changes.end(),
                    [](const TDefChange& c) { return c.Kind != TChangeKind::Progress; }) &&
        std::all_of(step.Changes.begin(), step.Changes.end(), [](const TDefChange& c) {
            return c.Kind == TChangeKind::Progress || c.Kind == TChangeKind::AddIndex ||
                   c.Kind == TChangeKind::RemoveIndex || c.Kind == TChangeKind::IndexFields;
        });
    for (const TDefChange& change : step.Changes) {
        if (change.Kind == TChangeKind::Progress) {
            // For a progress mark, Size carries the bar position, not a column width.
            Show(change.Size);
            continue;
        }
        if (indexesOnly) {
            ChangeIndexBySql(change);
            continue;
        }
        // Takes the width that a later step gives the same column, or 0 if none does. Later steps
        // count even when RunStepsUpTo stops at this one, because the visits that stop early go on
        // with RunSteps afterwards.
        const auto found = later.find(platform::locale::LocaleUpperCase(0, change.Name));
        const int laterSize = found == later.end() ? 0 : found->second;
        // Checked against the width the column will really get. If this step says 20 and a later
        // one 50, values are measured against 50, so a text of 30 characters is neither cut nor
        // reported.
        if (change.Kind == TChangeKind::Resize) {
            ReportCut(change.Name, std::max(change.Size, laterSize));
        }
        ApplyChange(*FTable, change, laterSize);
    }
    // Progress is indexed by minor version. {-1, 50} leaves the bar alone at step 0 and shows 50
    // at step 1; a step beyond the end of the list also leaves it alone.
    if (std::size_t(step.Minor) < hooks.Progress.size() && hooks.Progress[step.Minor] >= 0) {
        Show(hooks.Progress[step.Minor]);
    }
    // At this point the new definitions exist only in memory, so statements in this hook still
    // meet the old layout and version on disk. AfterAlter below is the place for work that needs
    // the new ones.
    if (hooks.BeforeAlter) {
        hooks.BeforeAlter(step.Minor);
    }
    Checkpoint(FStep);
    Restructure(step.Minor, step.Description, false);
    if (hooks.AfterAlter) {
        hooks.AfterAlter(step.Minor);
    }
    // Done after AfterAlter, so rows changed by that hook are covered by the repair and the
    // optimizing too.
    FTable->RepairTable(true);
    FTable->OptimizeTable(u"", false);
    FRemovedNow.clear();
}

// The engine cuts a text that no longer fits its column without a word: say how many values a
// narrowing cuts, before it does.
void TVersion11Upgrade::ReportCut(const std::u16string& column, int size) {
    // The base class's Find is named outright because it returns a pointer that may be null, which
    // lets a missing column end the method quietly.
    const auto* def = static_cast<const tarn::TTarnFieldDef*>(
        FTable->TableFieldDefs().platform::TDefCollection::Find(column));
    // Without text there is nothing to cut, and a column no wider than the new size cannot lose
    // anything: a width of 40 going to 50 returns here. This spares a read of the whole table for
    // steps that only widen.
    if (def == nullptr || def->DataType() != platform::TFieldType::ftString ||
        def->Size() <= size) {
        return;
    }
    // A table of its own: the working table holds the step's changed definitions.
    auto rows = TempTable(FTableName);
    rows->Open();
    int32_t cut = 0;
    platform::TField& field = *rows->FieldByName(column);
    for (rows->First(); !rows->Eof(); rows->Next()) {
        // A text exactly as long as the new size still fits: with size 20, a length of 20 is not
        // counted and 21 is. Lengths are in UTF-16 units.
        cut += int32_t(field.AsString().size()) > size ? 1 : 0;
    }
    rows->Close();
    if (cut > 0) {
        Note(u"table " + FTableName + u": a value could not be kept (" + column + u": " +
             Digits(cut) + u" cut to " + Digits(size) + u" characters)");
    }
}

// A restructure that changes only indexes goes through the engine's index rebuild, which loses
// the table's index backup between two steps of one visit; the same changes made by statements
// leave the restructure nothing but the version and description to write.
void TVersion11Upgrade::ChangeIndexBySql(const TDefChange& change) {
    const std::u16string table = u"\"" + FTableName + u"\"";
    // Turns the definition form, parted by semicolons, into the SQL form: ObjectID;Date becomes
    // ("ObjectID","Date"). The quotes let names that are also SQL words, such as Date, stand as
    // columns.
    auto fieldList = [](const std::u16string& fields) {
        std::u16string list = u"(\"";
        for (char16_t c : fields) {
            list += c == u';' ? std::u16string(u"\",\"") : std::u16string(1, c);
        }
        return list + u"\")";
    };
    auto create = [&](const std::u16string& name, const std::u16string& fields,
                      platform::TIndexOptions options) {
        std::u16string text = u"CREATE ";
        if (options.Contains(platform::TIndexOption::ixUnique)) {
            text += u"UNIQUE ";
        }
        if (options.Contains(platform::TIndexOption::ixCaseInsensitive)) {
            text += u"NOCASE ";
        }
        Sql(text + u"INDEX \"" + name + u"\" ON " + table + u" " + fieldList(fields));
    };
    // Read anew so that an index created or dropped by the previous change of the same step is
    // seen by the check for an existing one.
    FTable->LoadIndexDefs();
    platform::TNamedItem* existing =
        FTable->IndexDefs().platform::TDefCollection::Find(change.Name);
    switch (change.Kind) {
        case TChangeKind::AddIndex:
            // For an added index, Name is the index and NewName holds its field list. With
            // IfMissing set, an index already there is left as it is; without it, the statement
            // runs and a duplicate name is left to the engine to refuse.
            if (!change.IfMissing || existing == nullptr) {
                create(change.Name, change.NewName, change.Options);
            }
            break;
        case TChangeKind::RemoveIndex:
            Sql(u"DROP INDEX " + table + u".\"" + change.Name + u"\"");
            break;
        case TChangeKind::IndexFields: {
            // The options must be copied before the DROP. The change itself carries only the new
            // fields, so after the drop nothing would tell whether the index was unique or ignored
            // case.
            const platform::TIndexOptions options = FTable->IndexDefs().Find(change.Name).Options();
            Sql(u"DROP INDEX " + table + u".\"" + change.Name + u"\"");
            create(change.Name, change.NewName, options);
            break;
        }
        default:
            break;
    }
    // The restructure that follows starts from the loaded definitions. They must match what the
    // statements have just made on disk, or it would work from the indexes as they were before.
    FTable->Close();
    FTable->LoadFieldDefs();
    FTable->LoadIndexDefs();
}

// For tables that take a new version and description with their columns unchanged. It loads the
// definitions as found and hands them back unaltered, so a call has no entry in the step lists.
void TVersion11Upgrade::RestructureAsIs(int minor, const std::u16string& description,
                                        bool repairAndOptimize) {
    FTable->Close();
    FTable->UpgradeTable();
    FTable->LoadFieldDefs();
    FTable->LoadIndexDefs();
    Restructure(minor, description, repairAndOptimize);
}

// The one place that writes a table's version, and it does so in the same call that applies the
// loaded definitions. The conditions of the visits rest on this: a table carries 11.n only once
// its restructure for n has gone through. Callers must have loaded the field and index definitions
// first.
void TVersion11Upgrade::Restructure(int minor, const std::u16string& description,
                                    bool repairAndOptimize, int major) {
    tarn::TTarnTableOptions options;
    options.LocaleID = 0;
    options.UserMajorVersion = uint16_t(major);
    options.UserMinorVersion = uint16_t(minor);
    options.Encrypted = false;
    options.Description = description;
    options.IndexPageSize = 4096;
    options.BlobBlockSize = 512;
    // Closed before the last auto-increment value is read and the table altered. Callers may have
    // left it open, as the statements between steps work on the same file.
    FTable->Close();
    // The engine is meant to keep the table's last auto-increment value (-1); this build's
    // restructure starts it again from the rows it copies, so it is carried over explicitly.
    options.LastAutoIncValue = FTable->GetLastAutoIncValue();
    FTable->AlterTable(options, false);
    if (repairAndOptimize) {
        FTable->RepairTable(true);
        FTable->OptimizeTable(u"", false);
    }
}

// The text must be complete, with values already quoted or turned to digits by the caller, since
// no parameters are bound. OnSql sees the statement before it runs, so one that fails has been
// seen too; queries made by Select do not pass through it.
void TVersion11Upgrade::Sql(const std::u16string& text, bool second) {
    if (OnSql) {
        OnSql(text);
    }
    tarn::TTarnQuery& query = second ? FDataMod.qryGeneric2() : FDataMod.qryGeneric();
    query.Close();
    query.SetSQL(text);
    query.ExecSQL();
    query.Close();
}

// The caller owns the query, and the result lasts as long as the pointer. Several conversions put
// it in a block of its own so that the result is released before the same tables are written.
// Check Active and Eof before reading a field: a select that finds nothing is an ordinary answer
// here.
std::unique_ptr<tarn::TTarnQuery> TVersion11Upgrade::Select(const std::u16string& text) {
    auto query = std::make_unique<tarn::TTarnQuery>();
    query->SetName(u"DynamicQuery");
    query->SetSessionName(FDataMod.SessionMain().SessionName());
    query->SetDatabaseName(FDataMod.dbMain().DatabaseName());
    query->SetSQL(text);
    query->ExecSQL();
    return query;
}

// Returned closed and owned by the caller. Conversions use it for the table on the other side of a
// move, while FTable stays on the one being visited.
std::unique_ptr<tarn::TTarnTable> TVersion11Upgrade::TempTable(std::u16string_view name) {
    auto table = std::make_unique<tarn::TTarnTable>();
    table->SetName(u"DynamicTable");
    table->SetSessionName(FDataMod.SessionMain().SessionName());
    table->SetDatabaseName(FDataMod.dbMain().DatabaseName());
    table->SetTableName(std::u16string(name));
    return table;
}

void TVersion11Upgrade::DeleteTable(std::u16string_view name) {
    TempTable(name)->DeleteTable();
}

// The counters live in CONFIG, where ConvertConfig sets their starting values. A conversion that
// draws keys must therefore run after the CONFIG visit, and its visit must list CONFIG among the
// written tables, so that a failed visit puts the counters back along with the rows.
int32_t TVersion11Upgrade::NextId(std::u16string_view counter) {
    return FDataMod.GetNextID(counter);
}

// Wraps the work on one table so that it either completes or leaves the files as before. The list
// of written tables must name each table that the body changes or deletes, not only the visited
// one, because only those are put back. Visits finished earlier stay finished, and a new run
// passes over them by their versions or by their missing tables.
void TVersion11Upgrade::Visit(std::u16string_view table, std::u16string_view display, bool optional,
                              std::vector<std::u16string> written, const TBody& body) {
    FDisplay = std::u16string(display);
    Point(table);
    if (!FDisplay.empty()) {
        Show(0);
    }
    // A missing optional table ends the visit before a checkpoint is taken. A missing table that
    // is not optional is not noticed here and fails in the body.
    if (optional && !Exists(table)) {
        return;
    }
    // An empty list is short for "only the visited table".
    if (written.empty()) {
        written.push_back(std::u16string(table));
    }
    TVisitCheckpoint checkpoint(Utf8(FDataMod.DataDirectory()));
    // Taken before the try block: if the copies cannot be made, the error leaves as it is and
    // nothing is restored, because nothing has been changed yet.
    checkpoint.Take(table, written);
    if (OnVisitStart) {
        OnVisitStart(written);
    }
    // Replaces the step name left by the previous visit, so a failure before the first Checkpoint
    // call is not reported under a step of another table.
    FStep = u"start";
    try {
        body();
        // Inside the try block, so that an error on closing counts as a failed visit and the files
        // are put back.
        FTable->Close();
    } catch (const std::exception& e) {
        const std::u16string step = FStep;
        const std::u16string name = FTableName;
        std::u16string message =
            u"Upgrade of table " + std::u16string(table) + u" failed at step " + step + u": ";
        // A platform exception carries its text in UTF-16, which is taken directly; other
        // exceptions offer only the bytes of what().
        if (const auto* error = dynamic_cast<const platform::Exception*>(&e)) {
            message += error->Message();
        } else {
            message +=
                platform::text::Utf8ToUtf16(e.what(), platform::text::ConversionMode::Replacing);
        }
        // Every table closed and the database disconnected before the files go back.
        FTable->Close();
        FDataMod.dbMain().Close();
        checkpoint.Restore();
        throw EUpgradeFailed(message);
    }
    // Reached only when the body returned and the table was closed. From here on the changes of
    // this visit stand, whatever later visits do.
    checkpoint.Discard();
    if (!FDisplay.empty()) {
        Show(100);
    }
}

// The order of the visits carries meaning. CONFIG comes early because later visits draw keys from
// its counters. MTCDATA and VENDOR come before OBJECTS, which adds rows to both. PARTS comes
// before the tables that look up a warehouse. PMHIST comes before the histories merged into it,
// and the search for orphaned pm_id values runs only after repair history has been merged. Moving
// a visit means checking what its conversion reads and writes.
void TVersion11Upgrade::Run() {
    ui::TProgressDisplay& progress = FSplash.Progress();
    progress.SetText(SubstituteMarkers(Res(RSUpgradeData),
                                       {{u"%S", u"'" + std::u16string(u"QVNMigrator") + u"'"}}));
    progress.SetPosition(0);
    progress.Show();

    // Runs before the visits because conversions fill tables that the old database lacked:
    // OBJECTS2, for instance, is emptied and filled during the OBJECTS visit.
    Sql(ScriptForFolder(BuildNewTablesScript(), FDataMod.DataDirectory()));

    Visit(u"ACCIDENT", u"Accident", false, {}, [this] {
        RunStepsUpTo(0);
        // Asked after step 0, so it holds both for a table that has just reached 11.0 and for one
        // found at 11.0. Repeating the conversion does no harm: it sets LocID again from the same
        // equipment row.
        if (AtVersion(0)) {
            Checkpoint(u"conversion");
            ConvertAccident();
        }
        RunSteps();
    });
    Visit(u"CONFIG", u"Configuration", false, {}, [this] {
        // Kept before the steps run: once step 0 has written 11.0, OlderThan11 would answer false
        // and the conversion would be skipped. The other visits with this variable do it for the
        // same reason.
        const bool older = OlderThan11();
        RunStepsUpTo(0);
        if (older) {
            Show(50);
            Checkpoint(u"conversion");
            ConvertConfig();
        }
        RunSteps();
    });
    Visit(u"CUSTLBLS", u"Custom Labels", false, {}, [this] { RunSteps({.Progress = {25, 50}}); });
    Visit(u"CUSTOMERS", u"Customers", false, {}, [this] { RunSteps({.Progress = {50}}); });
    // Reads EMPLOYEES, whose own visit follows, so the dates of physicals and licences are taken
    // while that table still has its old layout.
    Visit(u"EMPLOYEEC", u"Employee Certifications", false, {}, [this] {
        const bool older = OlderThan11();
        RunSteps();
        if (older) {
            Checkpoint(u"conversion");
            ConvertEmployeeCertifications();
        }
    });
    Visit(u"EMPLOYEES", u"Employees", false, {}, [this] { RunSteps({.Progress = {25, 50}}); });
    Visit(u"FUEL", u"Fuel", false, {u"FUEL", u"FUELTANK"}, [this] {
        const bool older = OlderThan11();
        RunStepsUpTo(0, {.Progress = {50}});
        if (older) {
            Checkpoint(u"conversion");
            ConvertFuel();
        }
        RunSteps({.Progress = {50, 75}});
    });
    // Unlike most conversions, this one is not tied to the old version. It clears only dates that
    // cannot be read, so a second run finds nothing left to change.
    Visit(u"FUELTANK", u"Fuel Tank", true, {}, [this] {
        RunSteps({.Progress = {50}});
        Checkpoint(u"conversion");
        ConvertFuelTank();
    });
    Visit(u"HISTORY", u"History", false, {}, [this] {
        if (!OlderThan11()) {
            return;
        }
        Checkpoint(u"conversion");
        // Emptied before the steps, so the restructure meets no old Priority value that it would
        // have to convert or cut.
        Sql(u"update HISTORY set Priority=NULL");
        RunSteps();
        Checkpoint(u"conversion");
        ConvertHistoryRows();
    });
    // The four target tables are listed because the conversion empties and fills them. Once IMAGES
    // has been deleted, a later run ends at the check for an optional table; if it was kept, its
    // version 11.0 prevents a second conversion.
    Visit(u"IMAGES", u"Images", true,
          {u"IMAGES", u"OBJECT_IMAGES", u"PART_IMAGES", u"ACCIDENT_IMAGES", u"EMPLOYEE_IMAGES"},
          [this] {
              if (OlderThan11()) {
                  Checkpoint(u"conversion");
                  ConvertImages();
              }
          });
    const std::pair<const char16_t*, const char16_t*> pictures[] = {
        {u"OBJECT_IMAGES", u"Object Images"},
        {u"PART_IMAGES", u"Part Images"},
        {u"EMPLOYEE_IMAGES", u"Employee Images"},
        {u"ACCIDENT_IMAGES", u"Accident Images"}};
    // Visited after IMAGES, so the rows moved there pass through the steps of their new tables as
    // well.
    for (const auto& [table, display] : pictures) {
        Visit(table, display, true, {}, [this] {
            RunSteps();
            Show(50);
        });
    }
    Visit(u"IMAGES_DEFAULT", u"Default Images", true, {}, [this] {
        if (OlderThan11()) {
            Checkpoint(u"conversion");
            DeleteTable(u"IMAGES_DEFAULT");
        }
        Show(50);
    });
    Visit(u"INVOICES", u"Invoice", false, {}, [this] { RunSteps({.Progress = {25, 50}}); });
    Visit(u"LISTS", u"List", false, {}, [this] {
        const bool older = OlderThan11();
        RunStepsUpTo(0);
        if (older) {
            Checkpoint(u"conversion");
            ConvertListsRows();
        }
        // The rename has to come before step 1 alone, and the hook runs for each pending step,
        // hence the test. Step 0 has already run above, so at this point the first step met is
        // normally 1.
        RunSteps({.BeforeAlter = [this](int minor) {
            if (minor == 1) {
                Sql(u"Update LISTS set Value=" + QuotedSqlText(Res(RSDriversLic)) +
                    u" Where ListID='CERTS' and Value='Drivers Licence'");
            }
        }});
    });
    Visit(u"LOCAL", u"Location/Category", false, {}, [this] { RunSteps({.Progress = {50}}); });
    Visit(u"METER_LOG", u"Meter Log", false, {}, [this] {
        const bool older = OlderThan11();
        RunStepsUpTo(0);
        if (older) {
            Show(25);
            Checkpoint(u"conversion");
            Sql(u"Update METER_LOG set units2=0");
        }
        RunSteps();
        Show(50);
    });
    Visit(u"MISC_EXP", u"Misc. Expense", false, {}, [this] { RunSteps({.Progress = {50}}); });
    Visit(u"MTCDATA", u"Maintenance Data", false, {}, [this] {
        const bool older = OlderThan11();
        RunStepsUpTo(0);
        if (older) {
            Show(50);
            Checkpoint(u"conversion");
            // Marks the existing rows as type 1. This must precede the OBJECTS and REPAIRS visits,
            // which add rows of types 3 and 2 to the same table; run after them, it would
            // overwrite their types.
            Sql(u"Update MTCDATA set type=1");
            Sql(u"update MTCDATA set pcost = 0 where pcost is null");
            Sql(u"update MTCDATA set lcost = 0 where lcost is null");
            Show(75);
        }
        RunSteps();
    });
    Visit(u"VENDOR", u"Vendor", false, {}, [this] { RunSteps({.Progress = {50}}); });
    // The display name starts empty because the three conversions announce names of their own.
    // Five tables are under the checkpoint: the conversions add tasks and vendors, fill OBJECTS2
    // and draw keys from CONFIG.
    Visit(u"OBJECTS", u"", false, {u"OBJECTS", u"MTCDATA", u"VENDOR", u"OBJECTS2", u"CONFIG"},
          [this] {
              if (OlderThan11()) {
                  // All three conversions read the old columns, so they run before step 0. Names
                  // become vendor keys before the copy to OBJECTS2, so the copy takes the rows as
                  // they stand after that change.
                  Checkpoint(u"conversion");
                  ConvertObjectsExpirations();
                  ConvertObjectsVendors();
                  ConvertObjectsToObjects2();
                  FDisplay = u"Equipment Field";
                  Show(0);
                  RunStepsUpTo(0);
                  Checkpoint(u"conversion");
                  Sql(u"Update OBJECTS set units2=0, baseunits2=0");
                  // Limited to type 3, the type ConvertObjectsExpirations gives its tasks, so
                  // ordinary maintenance tasks with the same text keep theirs.
                  Sql(u"Update MTCDATA set task=" + QuotedSqlText(Res(RSRegistration)) +
                      u" where type=3 and task='Licence Expiration'");
                  Show(100);
              }
              // With the name empty again, Visit does not show a second 100 after this body. The
              // remaining steps run for older and newer tables alike.
              FDisplay.clear();
              RunSteps();
          });
    Visit(u"OBJECTS2", u"OBJECTS2", false, {}, [this] { RunSteps({.Progress = {-1, 50}}); });
    Visit(u"ODOMETER", u"Odometer", false, {}, [this] { RunSteps({.Progress = {50}}); });
    // No RunSteps stands here because ConvertParts runs the steps itself, between saving the stock
    // columns and setting the markup type.
    Visit(u"PARTS", u"Part Warehouse", false, {u"PARTS", u"WAREHOUSE", u"CONFIG"}, [this] {
        if (OlderThan11()) {
            Checkpoint(u"conversion");
            ConvertParts();
        }
    });
    Visit(u"FLUIDS", u"Fluid", false, {}, [this] {
        const bool older = OlderThan11();
        RunSteps();
        if (older) {
            Checkpoint(u"conversion");
            ConvertWarehouseOfRows(u"FLUIDS", u"Fluid", true);
        }
    });
    // Needs the WAREHOUSE rows made by the PARTS visit. The steps come first because the
    // conversion writes WarehouseID into the upgraded rows; FLUIDS, PO_D and PARTHIST follow the
    // same pattern.
    Visit(u"PARTSASC", u"Part Association", false, {}, [this] {
        const bool older = OlderThan11();
        RunSteps();
        if (older) {
            Checkpoint(u"conversion");
            ConvertWarehouseOfRows(u"PARTSASC", u"Part Association", false);
        }
    });
    Visit(u"PAYMENTS", u"Invoice Payment", false, {}, [this] { RunSteps({.Progress = {50}}); });
    Visit(u"PO", u"Purchase Order", false, {}, [this] { RunSteps({.Progress = {25}}); });
    Visit(u"PO_D", u"Purchase Order Detail", false, {}, [this] {
        const bool older = OlderThan11();
        RunStepsUpTo(0);
        if (older) {
            Checkpoint(u"conversion");
            ConvertWarehouseOfRows(u"PO_D", u"Purchase Order Detail", true);
        }
        RunSteps();
    });
    Visit(u"POSHIP", u"Purchase Order Shipment", false, {},
          [this] { RunSteps({.Progress = {50}}); });
    Visit(u"RBDEPT", u"", true, {}, [this] { RunSteps(); });
    Visit(u"RBLOC", u"", true, {}, [this] { RunSteps(); });
    // ConvertReceiptsRows runs step 0 in the middle of its own work, so RunSteps below finds only
    // the later steps pending for an old table, and whatever is still missing for a newer one.
    Visit(u"RECEIPTS", u"Part Receipts", false, {}, [this] {
        if (OlderThan11()) {
            Checkpoint(u"conversion");
            ConvertReceiptsRows();
        }
        RunSteps();
    });
    // The presence of the table is the condition here, not its version: the conversion ends by
    // deleting REPAIRS, so a later run finds no table and ends at once. RPRHIST and EXTHIST work
    // the same way.
    Visit(u"REPAIRS", u"Repairs", true, {u"REPAIRS", u"MTCDATA", u"CONFIG"}, [this] {
        Checkpoint(u"conversion");
        ConvertRepairs();
    });
    Visit(u"REPORTS", u"", true, {}, [this] {
        if (OlderThan11()) {
            Checkpoint(u"conversion");
            DeleteTable(u"REPORTS");
        }
    });
    Visit(u"RPRLIST", u"Repair List", false, {}, [this] { RunSteps({.Progress = {50}}); });
    Visit(u"SCHDATA", u"Schedule Detail", false, {}, [this] {
        const bool older = OlderThan11();
        RunStepsUpTo(0, {.Progress = {25}});
        if (older) {
            Show(50);
            Checkpoint(u"conversion");
            Sql(u"Update SCHDATA set M2Track=False, M2FEMtr1=null, M2FEMtr2=null, M2FEMtr3=null, "
                u"M2FEMtr4=null, M2FEMtr5=null, M2FEMtr6=null, M2FEMtr7=null, M2FEMtr8=null, "
                u"M2FEMtr9=null, M2FEMtr10=null");
        }
        RunSteps({.Progress = {25, 75}});
    });
    Visit(u"SCHEDULES", u"Schedules", false, {}, [this] {
        RunSteps({.Progress = {-1, -1, 75},
                  .BeforeAlter =
                      [this](int minor) {
                          if (minor == 0) {
                              Checkpoint(u"conversion");
                              Sql(u"Update SCHEDULES set unittype=" +
                                  QuotedSqlText(Res(RSNoMeter)) +
                                  u" where unittype='(No Meter Track'");
                          }
                      },
                  .AfterAlter =
                      [this](int minor) {
                          if (minor == 0) {
                              Show(25);
                          } else if (minor == 1) {
                              Show(50);
                          }
                      }});
    });
    VisitSecurity();
    Visit(u"TAX", u"Tax", true, {}, [this] { RunSteps({.Progress = {50}}); });
    Visit(u"TIRE_CFG", u"Tire Configuration", false, {}, [this] {
        RunSteps({.Progress = {-1, 50}});
    });
    Visit(u"TIREHIST", u"Tire History", true, {}, [this] { RunSteps(); });
    Visit(u"TIREINV", u"Tire Inventory", true, {}, [this] {
        if (OlderThan11()) {
            RunSteps();
            Show(75);
            Checkpoint(u"conversion");
            Sql(u"Update TIREINV set objectid=Null where objectid=0");
        }
    });
    Visit(u"TRIPLOG", u"Trip Log", true, {}, [this] { RunSteps({.Progress = {50}}); });
    Visit(u"WARR", u"Warranty", true, {}, [this] { RunSteps({.Progress = {50}}); });
    Visit(u"PMHIST", u"Maintenance History", false, {}, [this] {
        const bool older = OlderThan11();
        RunStepsUpTo(0, {.Progress = {50}});
        if (older) {
            Checkpoint(u"conversion");
            Sql(u"Update PMHIST set servicetype=1 where servicetype=null");
            // Puts an unsplit total on the parts side, so that parts and labour add up to the
            // cost: cost 80 with both parts at 0 becomes pcost 80. Rows with either amount filled
            // keep their split. ConvertRprHist follows the same rule for the rows it brings in.
            Sql(u"Update PMHIST set pcost=cost where pcost=0 and lcost=0");
        }
        RunSteps();
    });
    // Comes after REPAIRS, because the conversion looks for maintenance rows by equipment and task
    // name, and repair requests are such rows only once they have been moved. It comes before
    // LABRHIST and PARTHIST, whose rows it ties to the new history keys.
    Visit(u"RPRHIST", u"Repair History", true,
          {u"RPRHIST", u"PMHIST", u"LABRHIST", u"PARTHIST", u"MTCDATA", u"CONFIG"}, [this] {
              Checkpoint(u"conversion");
              ConvertRprHist();
          });
    Visit(u"LABRHIST", u"Labor History", false, {}, [this] {
        const bool older = OlderThan11();
        RunSteps();
        if (older) {
            Checkpoint(u"conversion");
            // Repair history must already be in PMHIST by now; otherwise labour rows belonging to
            // it would look orphaned and lose their link.
            ZeroOrphanPmIds();
            // Needed beside the call above, which passes over rows without a pm_id. After both, a
            // row either names an existing history row or holds 0.
            Sql(u"Update LABRHIST set pm_id=0 where pm_id=NULL");
        }
    });
    // LABRHIST has had its visit by now, so the labour rows added here go into the upgraded table
    // and do not pass through its conversion.
    Visit(u"EXTHIST", u"External History", true,
          {u"EXTHIST", u"PMHIST", u"LABRHIST", u"HISTORY", u"CONFIG"}, [this] {
              Checkpoint(u"conversion");
              ConvertExtHist();
          });
    Visit(u"PARTHIST", u"Part History", false, {}, [this] {
        const bool older = OlderThan11();
        RunSteps();
        if (older) {
            Checkpoint(u"conversion");
            ZeroOrphanPmIds();
            ConvertWarehouseOfRows(u"PARTHIST", u"Part History", false);
        }
    });
    Visit(u"WAREHOUSE", u"Warehouse", false, {}, [this] { RunSteps({.Progress = {-1, 50}}); });
    FTable->Close();
}

// Handles two families of tables in one visit: the SEC tables are stepped up, and users and
// profiles from the UCS tables are moved into them. They share one checkpoint because the UCS
// tables are deleted at the end; that deletion must not stand if the move failed.
void TVersion11Upgrade::VisitSecurity() {
    std::vector<std::u16string> written = {u"SECLOGHIST",    u"SECPROFACCESS",   u"SECPROFILES",
                                           u"SECUSERACCESS", u"SECAPPVERACCESS", u"SECUSERS"};
    for (const char16_t* name : kUcsTables) {
        written.push_back(name);
    }
    Visit(u"SECPROFILES", u"Security", false, written, [this] {
        // Point comes first because RunSteps works on the table pointed at. The bar moves even
        // when the table is missing, so it advances evenly: seven stages of 100/7, rounded to 14,
        // 29, 43, 57, 71, 86 and 100.
        auto stepIfPresent = [this](std::u16string_view table, int bar) {
            Point(table);
            if (Exists(table)) {
                RunSteps();
            }
            Show(bar);
        };
        stepIfPresent(u"SECLOGHIST", 14);
        stepIfPresent(u"SECPROFACCESS", 29);
        if (Exists(u"UCS_PROFILES")) {
            Point(u"UCS_PROFILES");
            FStep = u"11.0";
            RestructureAsIs(0, u"UCS Profiles", true);
            if (Exists(u"SECPROFILES")) {
                Point(u"SECPROFILES");
                Checkpoint(u"11.0");
                RestructureAsIs(0, u"Security - Profiles", false);
                Checkpoint(u"conversion");
                // Row by row: this build's engine gives an INSERT ... SELECT of
                // cast('' as autoinc) no new keys.
                auto profiles = Select(u"select prof_description from UCS_PROFILES");
                auto target = TempTable(u"SECPROFILES");
                target->Open();
                for (profiles->First(); profiles->Active() && !profiles->Eof(); profiles->Next()) {
                    target->Append();
                    // Fields are addressed by position. Field 0, the key, is left untouched so
                    // that the engine numbers the new row.
                    target->Fields()[1]->SetAsVariant(
                        profiles->FieldByName(u"prof_description")->AsVariant());
                    target->Fields()[2]->SetAsString(u"");
                    target->Post();
                }
                target->Close();
                FTable->RepairTable(true);
                FTable->OptimizeTable(u"", false);
            }
        }
        Point(u"SECPROFILES");
        RunSteps();
        Show(43);
        stepIfPresent(u"SECUSERACCESS", 57);
        stepIfPresent(u"SECAPPVERACCESS", 71);
        const bool users = Exists(u"SECUSERS");
        // Remembered because it is needed again below: without SECUSERS there is no table to take
        // the converted users, and the UCS users are then not copied.
        if (users) {
            Point(u"SECUSERS");
            const bool older = OlderThan11();
            RunSteps();
            if (older) {
                Checkpoint(u"conversion");
                // Runs before the UCS users are added, so it touches only rows that SECUSERS
                // already had. The converted users get their own values as they are written.
                Sql(u"Update SECUSERS set locid=0, warehouse=" +
                    QuotedSqlText(Res(RSAllLocations)));
            }
        }
        if (Exists(u"UCS_USERS")) {
            Point(u"UCS_USERS");
            FStep = u"11.0";
            RestructureAsIs(0, u"UCS Users", true);
            if (users) {
                Checkpoint(u"conversion of users");
                int converted = 0;
                // The initial password is a site's setting (its language file); never shown.
                // Row by row: this build's engine gives an INSERT ... SELECT of
                // cast('' as autoinc) no new keys. Columns in the order of the version-11
                // row: key, profid, locid, ulogin, LocFilter, UseGlobalFilter, password,
                // surname, a blank text, first name, created (year-month-day), active,
                // Warehouse.
                const std::u16string password = Res(RSConvertedUserPassword);
                const std::u16string created = DateToYmdText(platform::Date());
                auto ucs = Select(u"select usercs_name, real_name from UCS_USERS");
                auto target = TempTable(u"SECUSERS");
                target->Open();
                for (ucs->First(); ucs->Active() && !ucs->Eof(); ucs->Next()) {
                    const std::u16string realName = ucs->FieldByName(u"real_name")->AsString();
                    // Only the first blank parts the name. "One Two Three" gives first name "One"
                    // and surname "Two Three"; a name without a blank goes whole into the surname
                    // and leaves the first name empty.
                    const std::size_t blank = realName.find(u' ');
                    platform::TFields& f = target->Fields();
                    target->Append();
                    // The profile stays empty until the second pass below finds one. A user for
                    // whom no profile is found keeps it empty.
                    f[1]->Clear();
                    f[2]->Clear();
                    f[3]->SetAsString(ucs->FieldByName(u"usercs_name")->AsString());
                    f[4]->SetAsString(u"");
                    f[5]->SetAsBoolean(false);
                    f[6]->SetAsString(password);
                    f[7]->SetAsString(blank == std::u16string::npos ? realName
                                                                    : realName.substr(blank + 1));
                    f[8]->SetAsString(u"");
                    f[9]->SetAsString(blank == std::u16string::npos ? u""
                                                                    : realName.substr(0, blank));
                    f[10]->SetAsString(created);
                    f[11]->SetAsBoolean(true);
                    f[12]->SetAsString(Res(RSAllLocations));
                    target->Post();
                    ++converted;
                }
                target->Close();
                // Each user takes the profile whose description its old profile had (by
                // statements per user: this build's engine runs no SELECT INTO a memory table
                // and no UPDATE ... FROM).
                Checkpoint(u"conversion of profiles");
                auto links = Select(u"select usercs_name, profile_id from UCS_USERS");
                for (links->First(); links->Active() && !links->Eof(); links->Next()) {
                    // A user without an old profile has nothing to look up and keeps the empty
                    // profid given above.
                    if (links->FieldByName(u"profile_id")->IsNull()) {
                        continue;
                    }
                    // Old and new profile keys differ, so the description is the bridge: the
                    // profiles were copied above with prof_description as their name. If two new
                    // profiles bear the same name, the first row returned is taken.
                    auto profile = Select(
                        u"select sp.profid from SECPROFILES sp, UCS_PROFILES ucsp where "
                        u"ucsp.prof_id = " +
                        Digits(links->FieldByName(u"profile_id")->AsInteger()) +
                        u" and ucsp.prof_description = sp.name");
                    if (profile->Active() && !profile->Eof()) {
                        Sql(u"update SECUSERS set profid = " +
                            Digits(profile->Fields()[0]->AsInteger()) + u" where ulogin = " +
                            QuotedSqlText(links->FieldByName(u"usercs_name")->AsString()));
                    }
                }
                Note(Digits(converted) +
                     u" converted users got the initial password set in the language file");
            }
        }
        Show(86);
        Show(100);
        Checkpoint(u"conversion");
        // Done last, because the passes above still read these tables. Their absence is also what
        // keeps a later run from adding the users and profiles again.
        for (const char16_t* name : kUcsTables) {
            if (Exists(name)) {
                DeleteTable(name);
            }
        }
        // FTable may still point at UCS_USERS, which has just been deleted. Visit closes the
        // component next, so it is set back to a table of this visit.
        Point(u"SECPROFILES");
    });
}

// "update <table> set pm_id=0 where pm_id not in (select pm_histid from PMHIST)", row by row:
// this build's engine takes no sub-select there.
void TVersion11Upgrade::ZeroOrphanPmIds() {
    // Works on the table FTable points at, which must have a pm_id column, and needs PMHIST
    // complete. The keys are only collected during the scan and changed after the table is closed,
    // so the updates do not disturb the rows being walked.
    std::vector<int32_t> orphans;
    FTable->Open();
    for (FTable->First(); !FTable->Eof(); FTable->Next()) {
        platform::TField& pmId = *FTable->FieldByName(u"pm_id");
        // An empty pm_id names no history row, so there is nothing to look for. The visit decides
        // what becomes of such rows.
        if (pmId.IsNull()) {
            continue;
        }
        auto found =
            Select(u"select pm_histid from PMHIST where pm_histid=" + Digits(pmId.AsInteger()));
        if (!found->Active() || found->Eof()) {
            orphans.push_back(pmId.AsInteger());
        }
    }
    FTable->Close();
    // A key held by three orphaned rows is listed three times; the first statement changes all
    // three and the other two find nothing.
    for (int32_t orphan : orphans) {
        Sql(u"Update " + FTableName + u" set pm_id=0 where pm_id=" + Digits(orphan));
    }
}

// 1. ACCIDENT rows take their equipment's department.
void TVersion11Upgrade::ConvertAccident() {
    FTable->Open();
    for (FTable->First(); !FTable->Eof(); FTable->Next()) {
        platform::TField& objectId = *FTable->FieldByName(u"ObjectID");
        if (objectId.IsNull()) {
            continue;
        }
        auto found = Select(u"Select regionid, deptid from OBJECTS where objectid=" +
                            Digits(objectId.AsInteger()));
        // When the equipment no longer exists, the accident row is left unedited and keeps the
        // LocID it has.
        if (found->Active() && !found->Eof()) {
            FTable->Edit();
            FTable->FieldByName(u"LocID")->SetAsInteger(found->FieldByName(u"deptid")->AsInteger());
            FTable->Post();
        }
    }
    FTable->Close();
}

// 2. CONFIG's counters start above the keys the old tables handed out.
void TVersion11Upgrade::ConvertConfig() {
    tarn::TTarnTable& tasks = FDataMod.tblSchedData();
    tasks.Close();
    // If the last key handed out was 120, the counter becomes 121. The sum is made in 64 bits, so
    // adding 1 to the largest 32-bit key does not overflow.
    Sql(u"Update CONFIG set NextServiceID=" + Digits(int64_t(tasks.GetLastAutoIncValue()) + 1));
    int64_t nextTire = 1;  // without a tyre inventory no tyre key was ever handed out
    {
        auto tires = TempTable(u"TIREINV");
        if (tires->GetExists()) {
            nextTire = int64_t(tires->GetLastAutoIncValue()) + 1;
        }
    }
    Sql(u"Update CONFIG set NextTireID=" + Digits(nextTire));
    tarn::TTarnTable& receipts = FDataMod.tblReceipts();
    receipts.Close();
    Sql(u"Update CONFIG set NextReceiptID=" + Digits(int64_t(receipts.GetLastAutoIncValue()) + 1));
    // Can start at 1 because ConvertParts empties WAREHOUSE before it draws the first key.
    Sql(u"Update CONFIG set NextWarehouseID=1");
    const std::u16string today = Today();
    Sql(u"Update CONFIG set LastBackup=" + today + u", LastExpNotify=" + today +
        u", LastEmpNotify=" + today + u", LastMtcNotify=" + today);
}

// 3. Physicals and driving licences of employees become certification rows.
void TVersion11Upgrade::ConvertEmployeeCertifications() {
    // FTable is on EMPLOYEEC, already stepped up, while EMPLOYEES is read through a table of its
    // own. An employee can yield two rows, one or none, depending on which of the two expiry dates
    // are filled.
    auto employees = TempTable(u"EMPLOYEES");
    employees->Open();
    FTable->Open();
    // The form label serves as the certificate's name, so the number sign and the blank left
    // beside it are removed: a label "Licence #" would be stored as "Licence".
    const std::u16string licence = Trimmed(Without(Res(RSDLNo), u"#"));
    for (employees->First(); !employees->Eof(); employees->Next()) {
        const platform::Variant id = employees->FieldByName(u"EmployeeID")->AsVariant();
        platform::TField& next = *employees->FieldByName(u"NextPhysical");
        // The next date decides whether there is a row at all, since it becomes Expires. A last
        // physical without a next one is not carried over.
        if (!next.AsString().empty()) {
            FTable->Append();
            FTable->FieldByName(u"EmployeeID")->SetAsVariant(id);
            FTable->FieldByName(u"ExpName")->SetAsString(Res(RSPhysical));
            platform::TField& last = *employees->FieldByName(u"LastPhysical");
            if (!last.AsString().empty()) {
                FTable->FieldByName(u"Issued")->SetAsVariant(last.AsVariant());
            }
            FTable->FieldByName(u"Expires")->SetAsVariant(next.AsVariant());
            FTable->Post();
        }
        platform::TField& expires = *employees->FieldByName(u"DLExpires");
        if (!expires.AsString().empty()) {
            FTable->Append();
            FTable->FieldByName(u"EmployeeID")->SetAsVariant(id);
            FTable->FieldByName(u"ExpName")->SetAsString(licence);
            FTable->FieldByName(u"Expires")->SetAsVariant(expires.AsVariant());
            FTable->Post();
        }
    }
    FTable->Close();
    employees->Close();
}

// 4. The fuel log recomputed around the meter replacements.
void TVersion11Upgrade::ConvertFuel() {
    // Uses the data module's own fuel table instead of FTable, and closes it afterwards so that it
    // does not stay open while the later FUEL steps restructure the file.
    tarn::TTarnTable& fuel = FDataMod.tblFuel();
    TFuelLog(FDataMod.Queries()).RebuildFuelLog(fuel);
    fuel.Close();
}

// 5. Fill dates that are no dates become empty.
void TVersion11Upgrade::ConvertFuelTank() {
    // A date that cannot be read shows itself only when it is converted, so the rows are read one
    // by one and the exception serves as the test. The keys are collected first and the dates
    // cleared by statement after the table is closed.
    std::vector<int32_t> broken;
    FTable->Open();
    for (FTable->First(); !FTable->Eof(); FTable->Next()) {
        if (FTable->FieldByName(u"FillDate")->IsNull()) {
            continue;  // already what the update would make it
        }
        try {
            (void)FTable->FieldByName(u"FillDate")->AsDateTime();
        } catch (const platform::Exception&) {
            broken.push_back(FTable->FieldByName(u"TankID")->AsInteger());
        }
    }
    FTable->Close();
    for (int32_t tank : broken) {
        Sql(u"Update FUELTANK Set FillDate = NULL Where TankID = " + Digits(tank));
    }
}

// 6. Work orders: start date, second meter and down time.
void TVersion11Upgrade::ConvertHistoryRows() {
    FTable->Open();
    for (FTable->First(); !FTable->Eof(); FTable->Next()) {
        FTable->Edit();
        // Must precede the down time below, which reads DateS back from the row being edited.
        FTable->FieldByName(u"DateS")->SetAsVariant(FTable->FieldByName(u"DateI")->AsVariant());
        FTable->FieldByName(u"Units2")->SetAsFloat(0);
        const double start = FTable->FieldByName(u"DateS")->AsDateTime();
        const double end = FTable->FieldByName(u"DateC")->AsDateTime();
        // The time from DateS to DateC in days, kept to two decimals: 1.514 days would be stored
        // as 1.51.
        FTable->FieldByName(u"DownTime")->SetAsFloat(RoundToDecimals(2, ElapsedDays(start, end)));
        FTable->Post();
    }
    FTable->Close();
}

// 7. Pictures move into one table per owner. Rows of other categories stay in IMAGES, which
// then goes to 11.0 instead of being deleted, so nothing is lost.
void TVersion11Upgrade::ConvertImages() {
    const std::pair<const char16_t*, const char16_t*> targets[] = {
        {u"OBJECT_IMAGES", u"Object"},
        {u"PART_IMAGES", u"Part"},
        {u"ACCIDENT_IMAGES", u"Accident"},
        {u"EMPLOYEE_IMAGES", u"Employee"}};
    int position = 0;
    for (const auto& [table, category] : targets) {
        // Emptying the target first means its contents come from IMAGES alone, whatever was there
        // before.
        Sql(u"Delete from " + std::u16string(table));
        // The statement names no target columns, so the five values go in by position. The target
        // tables must keep the order key, owner, default flag, description, picture.
        Sql(u"insert into " + std::u16string(table) +
            u" select cast('' as AutoInc), sourceid, DefaultImage, Description, Image from IMAGES "
            u"where category=" +
            QuotedSqlText(category));
        position += 25;
        // Shows 25, 50 and 75 but holds back 100, because the rows left in IMAGES are still to be
        // dealt with.
        if (position < 100) {
            Show(position);
        }
    }
    // The four categories must match the ones moved above. What remains afterwards are the
    // pictures that no target table took, and their number decides the fate of IMAGES.
    Sql(u"Delete from IMAGES where category in ('Object', 'Part', 'Accident', 'Employee')");
    int32_t kept = 0;
    {
        auto count = Select(u"select count(*) as n from IMAGES");
        if (count->Active() && !count->Eof()) {
            kept = count->FieldByName(u"n")->AsInteger();
        }
    }
    if (kept == 0) {
        DeleteTable(u"IMAGES");
    } else {
        Point(u"IMAGES");
        RestructureAsIs(0, u"Images Table", true);
        Note(u"IMAGES keeps " + Digits(kept) + u" pictures of other categories");
    }
    Show(100);
}

// 9. Pick lists: positions and part locations replaced, new lists and the states added.
void TVersion11Upgrade::ConvertListsRows() {
    // The old tables' filters would select these rows; a statement does the same on any build
    // of the engine.
    Sql(u"delete from LISTS where ListID='TIREPOS'");
    Sql(u"delete from LISTS where ListID='PART_LOC'");
    // Keeps users from deleting this one entry; other PM_TYPE rows keep their flag.
    Sql(u"update LISTS set CanDelete=False where ListID='PM_TYPE' AND Value=" +
        QuotedSqlText(Res(RSNormal)));
    struct TRow {
        const char16_t* List;
        std::u16string Value;
        bool CanDelete;
    };
    // The rows are gathered first and written by one loop, which keeps the progress count in one
    // place. CanDelete is false for all of them except the first TIRESTATUS value.
    std::vector<TRow> rows;
    for (TResourceStringId id : {RSRegistration, RSMVI, RSEmissions, RSLicense, RSCustomExp}) {
        rows.push_back({u"EXPIRATION", Res(id), false});
    }
    rows.push_back({u"RECEIPTS", Res(RSReceipt), false});
    rows.push_back({u"RECEIPTS", Res(RSIssued), false});
    for (TResourceStringId id :
         {RSLeftInner, RSLeftOuter, RSRightInner, RSRightOuter, RSNotAvail}) {
        rows.push_back({u"TIREPOS", Res(id), false});
    }
    for (TResourceStringId id :
         {RSMount, RSDismount, RSInspection, RSRotation, RSRetread, RSPlug, RSScrapped}) {
        rows.push_back({u"TIREWORK", Res(id), false});
    }
    rows.push_back({u"TIRESTATUS", Without(Res(RSInService), u":"), true});
    for (TResourceStringId id : {RSScrapped, RSMounted, RSAvailable}) {
        rows.push_back({u"TIRESTATUS", Res(id), false});
    }
    for (TResourceStringId id : {RSHigh, RSMedium, RSLow}) {
        // Priorities are stored in capitals, whatever case the language file uses.
        rows.push_back({u"WOPRIORITY", platform::locale::LocaleUpperCase(0, Res(id)), false});
    }
    rows.push_back({u"VENDORTYPE", Res(RSInsurance), false});
    rows.push_back({u"VENDORTYPE", Res(RSLoanLease), false});
    rows.push_back({u"VENDORTYPE", Without(Res(RSDealer), u":"), false});
    rows.push_back({u"VENDORTYPE", Without(Res(RSFuel), u"&"), false});
    rows.push_back({u"VENDORTYPE", Without(Res(RSMaintenance), u":"), false});
    FTable->Open();
    int n = 0;
    for (const TRow& row : rows) {
        FTable->Append();
        FTable->FieldByName(u"listid")->SetAsString(row.List);
        FTable->FieldByName(u"value")->SetAsString(row.Value);
        FTable->FieldByName(u"candelete")->SetAsBoolean(row.CanDelete);
        FTable->Post();
        ++n;
        // The divisor is 30 while 31 rows are written: row 15 shows 50, row 30 shows 100, and row
        // 31 gives 103, which Show limits to 100.
        Show(int(std::lround(n * 100.0 / 30)));
    }
    for (const char16_t* state : kStates) {
        FTable->Append();
        FTable->FieldByName(u"listid")->SetAsString(u"STATE");
        FTable->FieldByName(u"value")->SetAsString(state);
        FTable->FieldByName(u"candelete")->SetAsBoolean(true);
        FTable->Post();
    }
    Show(100);
    FTable->Close();
}

// 12.1 Expiry labels and dates of equipment become expiration tasks.
void TVersion11Upgrade::ConvertObjectsExpirations() {
    FDisplay = u"Equipment Custom Labels";
    Show(0);
    auto tasks = TempTable(u"MTCDATA");
    tasks->Open();
    FTable->Open();
    // Type 3 marks an expiration task. The key comes from the shared counter, because maintenance
    // rows are also made from repairs and those must not get the same number.
    auto addTask = [&](const platform::Variant& objectId, const std::u16string& task,
                       const platform::Variant& date) {
        tasks->Append();
        tasks->FieldByName(u"ObjectID")->SetAsVariant(objectId);
        tasks->FieldByName(u"Type")->SetAsInteger(3);
        tasks->FieldByName(u"mtcid")->SetAsInteger(NextId(u"NextServiceID"));
        tasks->FieldByName(u"Task")->SetAsString(task);
        tasks->FieldByName(u"NextDate")->SetAsVariant(date);
        tasks->Post();
    };
    for (FTable->First(); !FTable->Eof(); FTable->Next()) {
        const platform::Variant objectId = FTable->FieldByName(u"ObjectID")->AsVariant();
        for (int i = 1; i <= 6; ++i) {
            const std::u16string label = FTable->FieldByName(u"CustExpLbl" + Digits(i))->AsString();
            platform::TField& date = *FTable->FieldByName(u"CustExp" + Digits(i));
            // Both halves are needed: a label without a date has nothing to expire, and a date
            // without a label would give a task without a name. With the two fixed dates below,
            // one piece of equipment can yield up to eight tasks.
            if (!label.empty() && !date.IsNull()) {
                addTask(objectId, label, date.AsVariant());
            }
        }
        if (!FTable->FieldByName(u"LicExpires")->IsNull()) {
            addTask(objectId, Res(RSRegistration), FTable->FieldByName(u"LicExpires")->AsVariant());
        }
        if (!FTable->FieldByName(u"InspExpires")->IsNull()) {
            addTask(objectId, Res(RSMVI), FTable->FieldByName(u"InspExpires")->AsVariant());
        }
    }
    FTable->Close();
    tasks->Close();
}

// 12.2 Insurer, lender and dealer names become vendor keys. A vendor found by name keeps the
// type it has; only an empty type is set.
void TVersion11Upgrade::ConvertObjectsVendors() {
    // The three columns take the same path and differ only in the vendor type a new vendor gets.
    // If one company is insurer and lender, the insurance pass adds it, and the loan pass finds it
    // by name and keeps the insurance type.
    struct TColumn {
        const char16_t* Name;
        const char16_t* Label;
        std::u16string Type;
    } columns[] = {
        {u"InsCo", u"Equipment Insurance", Res(RSInsurance)},
        {u"LName", u"Equipment Loan/Lease", Res(RSLoanLease)},
        {u"DName", u"Equipment Dealer", Without(Res(RSDealer), u":")},
    };
    auto vendors = TempTable(u"VENDOR");
    for (const TColumn& column : columns) {
        FDisplay = column.Label;
        Show(0);
        const std::u16string name = column.Name;
        // The names are copied out and the result released before the loop, because the loop
        // rewrites the very column the query reads.
        std::vector<std::u16string> values;
        {
            auto distinct =
                Select(u"Select distinct " + name + u" from OBJECTS Where " + name + u"<>NULL");
            if (distinct->Active()) {
                for (distinct->First(); !distinct->Eof(); distinct->Next()) {
                    values.push_back(distinct->Fields()[0]->AsString());
                }
            }
        }
        for (const std::u16string& value : values) {
            int32_t vendorId = 0;
            // Three cases hang on this: no value means that no vendor has the name and one is
            // added; an empty text means that the vendor exists without a type and gets one; any
            // other text is left alone.
            std::optional<std::u16string> type;
            {
                auto found =
                    Select(u"select vendorid, type from VENDOR where name=" + QuotedSqlText(value));
                if (found->Active() && !found->Eof()) {
                    vendorId = found->FieldByName(u"vendorid")->AsInteger();
                    type = found->FieldByName(u"type")->AsString();
                }
            }
            if (!type) {
                vendors->Open();
                vendors->Append();
                vendors->FieldByName(u"Name")->SetAsString(value);
                vendors->FieldByName(u"Type")->SetAsString(column.Type);
                vendors->Post();
                // Read after Post, when the engine has numbered the new row; this key replaces the
                // name in OBJECTS.
                vendorId = vendors->FieldByName(u"VendorID")->AsInteger();
                vendors->Close();
            } else if (type->empty()) {
                Sql(u"update VENDOR set type=" + QuotedSqlText(column.Type) + u" where vendorid=" +
                    Digits(vendorId));
            }
            // The column still holds text here: the key goes in as text.
            Sql(u"Update OBJECTS Set " + name + u"=" + QuotedSqlText(Digits(vendorId)) + u"where " +
                    name + u"=" + QuotedSqlText(value),
                true);
        }
        // Equipment that named no company gets the text 0, so that the column holds only digits
        // when it stops being text.
        Sql(u"Update OBJECTS set " + name + u"='0' Where " + name + u"=NULL");
    }
}

// 12.3 The second half of every equipment record moves to OBJECTS2.
void TVersion11Upgrade::ConvertObjectsToObjects2() {
    FDisplay = u"Equipment";
    Show(0);
    // OBJECTS2 is filled from OBJECTS alone, so rows already there are removed first; otherwise
    // the same equipment could appear twice.
    Sql(u"delete from OBJECTS2");
    auto second = TempTable(u"OBJECTS2");
    second->Open();
    FTable->Open();
    // ObjectID leads the list because it ties the second half to its record; the moved columns
    // come from a shared list, not from names repeated here.
    std::vector<std::u16string> copied = {u"ObjectID"};
    for (const std::u16string& column : ObjectsColumnsMovedToObjects2()) {
        copied.push_back(column);
    }
    for (FTable->First(); !FTable->Eof(); FTable->Next()) {
        second->Append();
        for (const std::u16string& column : copied) {
            const platform::Variant value = FTable->FieldByName(column)->AsVariant();
            platform::TField& target = *second->FieldByName(column);
            if (value.IsNull()) {
                target.Clear();
            } else if (target.DataType() == platform::TFieldType::ftInteger) {
                const std::u16string text = FTable->FieldByName(column)->AsString();
                target.SetAsInteger(text.empty() ? 0 : FTable->FieldByName(column)->AsInteger());
            } else {
                target.SetAsVariant(value);
            }
        }
        second->Post();
        FTable->Edit();
        FTable->FieldByName(u"Axles")->Clear();
        FTable->FieldByName(u"NumCylinders")->Clear();
        FTable->Post();
    }
    FTable->Close();
    second->Close();
}

// 13. Each part's stock moves to a WAREHOUSE row; then PARTS loses those columns.
void TVersion11Upgrade::ConvertParts() {
    // Makes the conversion start from an empty table; the keys below then belong to one row per
    // part.
    Sql(u"delete from WAREHOUSE");
    auto warehouse = TempTable(u"WAREHOUSE");
    warehouse->Open();
    FTable->Open();
    for (FTable->First(); !FTable->Eof(); FTable->Next()) {
        warehouse->Append();
        warehouse->FieldByName(u"WarehouseID")->SetAsInteger(NextId(u"NextWarehouseID"));
        warehouse->FieldByName(u"PartID")->SetAsVariant(
            FTable->FieldByName(u"PartID")->AsVariant());
        const std::u16string location = FTable->FieldByName(u"Location")->AsString();
        // Each stock row needs a location name, so parts without one go to the default warehouse
        // named in the language file.
        warehouse->FieldByName(u"Location")
            ->SetAsString(location.empty() ? Res(RSWarehouse1) : location);
        warehouse->FieldByName(u"VendorID")
            ->SetAsVariant(FTable->FieldByName(u"VendorID")->AsVariant());
        warehouse->FieldByName(u"Qty")->SetAsFloat(FTable->FieldByName(u"Qty")->AsFloat());
        warehouse->FieldByName(u"Bin")->SetAsVariant(FTable->FieldByName(u"Bin")->AsVariant());
        warehouse->Post();
    }
    // Both tables are finished before RunSteps, which restructures PARTS. The stock columns must
    // already be saved in WAREHOUSE by then.
    FTable->Close();
    warehouse->Close();
    FDisplay = u"Part";
    Show(0);
    RunSteps();
    FTable->Open();
    for (FTable->First(); !FTable->Eof(); FTable->Next()) {
        // A second pass is needed because MarkupType is set only after the steps have run. Parts
        // with a markup above 0 get type 1; an empty, zero or negative markup leaves the field as
        // the restructure made it.
        platform::TField& markup = *FTable->FieldByName(u"Markup");
        if (!markup.IsNull() && markup.AsInteger() > 0) {
            FTable->Edit();
            FTable->FieldByName(u"MarkupType")->SetAsInteger(1);
            FTable->Post();
        }
    }
    FTable->Close();
}

// 14. Rows that name a part take the part's (first) warehouse.
void TVersion11Upgrade::ConvertWarehouseOfRows(std::u16string_view table, std::u16string_view label,
                                               bool digits) {
    FDisplay = std::u16string(label);
    if (table != u"RECEIPTS") {
        // Rows without a usable part end up with key 0: a partid of -5 becomes 0, no WAREHOUSE row
        // matches it, and the row gets warehouse 0.
        Sql(u"Update " + std::u16string(table) +
            u" set partid=0 where (partid=NULL) or (partid < 0)");
    }
    FTable->Open();
    for (FTable->First(); !FTable->Eof(); FTable->Next()) {
        platform::TField& part = *FTable->FieldByName(u"PartID");
        if (part.IsNull()) {
            continue;  // no key to look up: the row keeps no warehouse
        }
        // Written in digits either way: a part key is an integer.
        (void)digits;
        auto found =
            Select(u"Select warehouseid from WAREHOUSE where partid=" + Digits(part.AsInteger()));
        // A part without a WAREHOUSE row gives 0. Right after ConvertParts a part has one row, so
        // the first hit is the only one.
        const int32_t warehouse =
            found->Active() && !found->Eof() ? found->FieldByName(u"warehouseid")->AsInteger() : 0;
        FTable->Edit();
        FTable->FieldByName(u"WarehouseID")->SetAsInteger(warehouse);
        FTable->Post();
    }
    FTable->Close();
}

// 15. Receipts lose the columns version 11 drops and are marked receipts or issues.
void TVersion11Upgrade::ConvertReceiptsRows() {
    // The data module's own table is closed first, so that it does not hold RECEIPTS open during
    // the restructure.
    FDataMod.tblReceipts().Close();
    Sql(u"Update RECEIPTS Set PartNo=NULL, Name=NULL, PORec=NULL");
    // A receipt that names no part could not be tied to a warehouse, so it is removed before the
    // steps and the row pass.
    Sql(u"Delete from RECEIPTS where (partid=null) or (partid <= 0)");
    RunStepsUpTo(0);
    Checkpoint(u"conversion");
    FTable->Open();
    for (FTable->First(); !FTable->Eof(); FTable->Next()) {
        // The sign tells the two kinds apart. 5 gives Remain 5 and the receipt type; -3 gives
        // Remain 0 and the issued type; 0 counts as a receipt with nothing left.
        const double onHand = FTable->FieldByName(u"QOH")->AsFloat();
        int32_t warehouse = 0;
        {
            auto found = Select(u"Select warehouseid from WAREHOUSE where partid=" +
                                Digits(FTable->FieldByName(u"PartID")->AsInteger()));
            if (found->Active() && !found->Eof()) {
                warehouse = found->FieldByName(u"warehouseid")->AsInteger();
            }
        }
        FTable->Edit();
        FTable->FieldByName(u"Remain")->SetAsFloat(onHand < 0 ? 0 : onHand);
        FTable->FieldByName(u"Type")->SetAsString(Res(onHand < 0 ? RSIssued : RSReceipt));
        FTable->FieldByName(u"WarehouseID")->SetAsInteger(warehouse);
        FTable->Post();
    }
    FTable->Close();
}

// 16. Repair requests become maintenance rows of type 2.
void TVersion11Upgrade::ConvertRepairs() {
    // Rows without a positive RepairID are not carried over and go when the table is deleted.
    auto repairs = Select(u"Select * from REPAIRS Where RepairID > 0");
    auto tasks = TempTable(u"MTCDATA");
    tasks->Open();
    if (repairs->Active()) {
        for (repairs->First(); !repairs->Eof(); repairs->Next()) {
            auto from = [&](const char16_t* name) {
                return repairs->FieldByName(name)->AsVariant();
            };
            tasks->Append();
            tasks->FieldByName(u"ObjectID")->SetAsVariant(from(u"ObjectID"));
            // The old RepairID is not kept. The row gets a fresh number from the counter that
            // other maintenance rows use, so the two kinds cannot clash.
            tasks->FieldByName(u"MtcID")->SetAsInteger(NextId(u"NextServiceID"));
            tasks->FieldByName(u"LastDate")->SetAsVariant(from(u"IssueDate"));
            tasks->FieldByName(u"NextDate")->SetAsVariant(from(u"NotifyDate"));
            tasks->FieldByName(u"NextUnits")
                ->SetAsFloat(repairs->FieldByName(u"NotifyUnits")->AsFloat());
            tasks->FieldByName(u"DateReq")->SetAsVariant(from(u"DateReq"));
            tasks->FieldByName(u"DateWarn")->SetAsVariant(from(u"DateWarn"));
            tasks->FieldByName(u"WO")->SetAsVariant(from(u"WO"));
            tasks->FieldByName(u"Notes")->SetAsVariant(from(u"Comments"));
            tasks->FieldByName(u"Type")->SetAsInteger(2);
            tasks->FieldByName(u"LocID")->SetAsVariant(from(u"LocID"));
            tasks->FieldByName(u"Task")->SetAsVariant(from(u"Repair"));
            tasks->FieldByName(u"ReqBy")->SetAsVariant(from(u"ReqBy"));
            tasks->Post();
        }
        // The result is closed before the table it came from is deleted.
        repairs->Close();
    }
    tasks->Close();
    DeleteTable(u"REPAIRS");
}

// 23. Repair history becomes maintenance history of type 2.
void TVersion11Upgrade::ConvertRprHist() {
    auto rows = Select(u"Select * from RPRHIST Where RPR_HISTID > 0");
    auto history = TempTable(u"PMHIST");
    history->Open();
    if (rows->Active()) {
        for (rows->First(); !rows->Eof(); rows->Next()) {
            auto from = [&](const char16_t* name) { return rows->FieldByName(name)->AsVariant(); };
            // Two new keys are drawn per row: one for the history row itself, which labour and
            // part rows will point to, and one that ties it to a maintenance task.
            const int32_t pmHistId = NextId(u"NextPMHistID");
            const int32_t mtcId = NextId(u"NextServiceID");
            history->Append();
            history->FieldByName(u"MtcPerf")->SetAsVariant(from(u"MtcPerf"));
            history->FieldByName(u"PM_HistID")->SetAsInteger(pmHistId);
            history->FieldByName(u"ObjectID")->SetAsVariant(from(u"ObjectID"));
            history->FieldByName(u"HistoryID")->SetAsVariant(from(u"HistoryID"));
            history->FieldByName(u"MtcID")->SetAsInteger(mtcId);
            history->FieldByName(u"Date")->SetAsVariant(from(u"Date"));
            history->FieldByName(u"Cost")->SetAsVariant(from(u"Cost"));
            const int64_t labour = rows->FieldByName(u"LCost")->AsCurrency();
            const int64_t parts = rows->FieldByName(u"PCost")->AsCurrency();
            history->FieldByName(u"LCost")->SetAsCurrency(labour);
            // If neither amount is filled, the total goes to the parts side: cost 80, labour 0,
            // parts 0 is stored as parts 80. With labour 30 and parts 0, parts stay 0.
            history->FieldByName(u"PCost")->SetAsCurrency(
                labour == 0 && parts == 0 ? rows->FieldByName(u"Cost")->AsCurrency() : parts);
            history->FieldByName(u"parent")->SetAsInteger(-1);
            history->FieldByName(u"servicetype")->SetAsInteger(2);
            history->Post();
            const std::u16string oldId = Digits(rows->FieldByName(u"RPR_HistID")->AsInteger());
            // Labour and part rows still know the repair by its old key. These two updates give
            // them the new one and must run before RPRHIST is deleted, which is where the old keys
            // come from.
            Sql(u"Update LABRHIST set pm_id=" + Digits(pmHistId) + u" where RPR_ID=" + oldId, true);
            Sql(u"Update PARTHIST set pm_id=" + Digits(pmHistId) + u" where RPR_ID=" + oldId, true);
            if (!rows->FieldByName(u"ObjectID")->IsNull()) {
                // The task has no link to the repair history except equipment and name, so these
                // two find it, and it takes the key written to the history row. Without equipment
                // no task can be found, hence the test above.
                Sql(u"Update MTCDATA set mtcid=" + Digits(mtcId) + u" where ObjectID=" +
                        Digits(rows->FieldByName(u"ObjectID")->AsInteger()) + u" and task=" +
                        QuotedSqlText(rows->FieldByName(u"MtcPerf")->AsString()),
                    true);
            }
        }
        rows->Close();
    }
    history->Close();
    DeleteTable(u"RPRHIST");
}

// 25. Outside service history becomes maintenance and labour history.
void TVersion11Upgrade::ConvertExtHist() {
    auto rows = Select(u"Select * from EXTHIST Where EXT_HistID > 0");
    auto history = TempTable(u"PMHIST");
    auto labour = TempTable(u"LABRHIST");
    history->Open();
    labour->Open();
    if (rows->Active()) {
        int n = 0;
        for (rows->First(); !rows->Eof(); rows->Next()) {
            // Counts all rows read, not only the nameless ones, so if the third row has no
            // description it is called ExtHist3.
            ++n;
            auto from = [&](const char16_t* name) { return rows->FieldByName(name)->AsVariant(); };
            const std::u16string desc = rows->FieldByName(u"Desc")->AsString();
            const int32_t pmHistId = NextId(u"NextPMHistID");
            const int32_t mtcId = NextId(u"NextServiceID");
            const int64_t cost = rows->FieldByName(u"Cost")->AsCurrency();
            history->Append();
            history->FieldByName(u"MtcPerf")
                ->SetAsString(desc.empty() ? u"ExtHist" + Digits(n) : desc);
            history->FieldByName(u"PM_HistID")->SetAsInteger(pmHistId);
            history->FieldByName(u"ObjectID")->SetAsVariant(from(u"ObjectID"));
            history->FieldByName(u"HistoryID")->SetAsVariant(from(u"HistoryID"));
            history->FieldByName(u"MtcID")->SetAsInteger(mtcId);
            history->FieldByName(u"Date")->SetAsVariant(from(u"Date"));
            history->FieldByName(u"Cost")->SetAsCurrency(cost);
            // Outside service comes as one amount, booked wholly as labour. The labour row below
            // repeats it as a rate for 1 hour, so that rate times hours gives the same cost.
            history->FieldByName(u"LCost")->SetAsCurrency(cost);
            history->FieldByName(u"parent")->SetAsInteger(-1);
            history->FieldByName(u"servicetype")->SetAsInteger(2);
            history->Post();
            // Declared inside the loop so that a name from the previous row cannot carry over when
            // the lookup finds none.
            std::u16string vendorName;
            const int32_t vendorId = rows->FieldByName(u"VendorID")->AsInteger();
            FDataMod.GetVendorName(vendorId, vendorName);
            labour->Append();
            labour->FieldByName(u"PM_ID")->SetAsInteger(pmHistId);
            labour->FieldByName(u"ObjectID")->SetAsVariant(from(u"ObjectID"));
            labour->FieldByName(u"HistoryID")->SetAsVariant(from(u"HistoryID"));
            labour->FieldByName(u"Provider")->SetAsString(vendorName);
            labour->FieldByName(u"Rate")->SetAsCurrency(cost);
            labour->FieldByName(u"Hours")->SetAsFloat(1);
            labour->FieldByName(u"InHouse")->SetAsBoolean(false);
            labour->Post();
            // The history and labour rows are already written at this point; only the changes to
            // the work order are left out.
            if (rows->FieldByName(u"HistoryID")->IsNull()) {
                continue;  // no work order to charge
            }
            const std::u16string historyId = Digits(rows->FieldByName(u"HistoryID")->AsInteger());
            if (vendorId > 0) {
                Sql(u"Update HISTORY set VendorID=" + Digits(vendorId) + u" where historyid=" +
                        historyId,
                    true);
            }
            // A currency value is a whole number of ten-thousandths, so 1234500 divided by 10000
            // gives 123.45. The updates add the amount to what is there, so a second run over the
            // same rows would charge them twice; deleting EXTHIST within this visit prevents that.
            const std::u16string amount =
                FormatFloatForSql(u"#,0.00;-#,0.00", double(cost) / 10000.0);
            Sql(u"Update HISTORY set rcost=(rcost + " + amount + u") where HistoryID=" + historyId,
                true);
            Sql(u"Update HISTORY set lcost=(lcost + " + amount + u") where HistoryID=" + historyId,
                true);
        }
        rows->Close();
    }
    labour->Close();
    history->Close();
    DeleteTable(u"EXTHIST");
}

// A failed visit leaves through here as EUpgradeFailed, with its files already put back; visits
// completed before it keep their result.
void UpgradeTablesToVersion11(TdataMod& dataMod, TfrmSplash& splash) {
    TVersion11Upgrade(dataMod, splash).Run();
}

}  // namespace qvn
