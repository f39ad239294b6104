// The upgrade to version 10 in process, on older tables made by the project's Tarn engine: the
// steps each table passes in one run, the exact statements, the progress, the schedule of each
// equipment, failures and kills put back and resumed.

#include "apps/migrator/upgrade_version11.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "apps/migrator/data_module.h"
#include "apps/migrator/fixture/version10_fixture.h"
#include "apps/migrator/product_tables.h"
#include "apps/migrator/splash.h"
#include "apps/migrator/tests/migrator_fixture.h"
#include "apps/migrator/version10_steps.h"
#include "apps/migrator/visit_checkpoint.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/engine_file.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/cursor/tests/old_format_tables.h"
#include "platform/locale/case_mapping.h"

namespace qvn {
namespace {

using testing::MigratorTest;
using testing::TFixtureMaker;
using TCheckpoint = std::pair<std::u16string, std::u16string>;

std::string Utf8(std::u16string_view text) {
    return platform::text::Utf16ToUtf8(text);
}

// Binary mode keeps every byte as it is on disk. A file that cannot be opened gives an empty text,
// the same as an empty file.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The bytes of the files of `tables` (by name up to the last "."), file name to content.
std::map<std::string, std::string> TableFiles(const std::string& folder,
                                              const std::vector<std::u16string>& tables) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::size_t dot = name.rfind('.');
        // A name whose only dot is the first character has no stem, so the migrator's own marks,
        // such as .qvnmigrator-checkpoint, do not count as table files.
        if (!entry.is_regular_file() || dot == std::string::npos || dot == 0) {
            continue;
        }
        // Both sides are upper-cased, so a table is found whatever the case of its file name. The
        // key in the result stays the name as it is on disk.
        const std::u16string stem =
            platform::locale::LocaleUpperCase(0, platform::text::Utf8ToUtf16(name.substr(0, dot)));
        for (const std::u16string& table : tables) {
            if (platform::locale::LocaleUpperCase(0, table) == stem) {
                files[name] = FileText(entry.path().string());
            }
        }
    }
    return files;
}

// Each table's version, columns and rows (every value as text, PMCLastRun left out: the final
// step sets it from the day of the run).
std::map<std::string, std::string> Outcome(const std::string& folder) {
    std::map<std::string, std::string> outcome;
    TFixtureMaker maker(folder);
    for (const TProductTable& table : ProductTables()) {
        auto t = maker.Table(std::u16string(table.Name));
        // A missing table gets no entry, so comparing two outcomes also compares which tables
        // exist.
        if (!t->GetExists()) {
            continue;
        }
        t->Open();
        std::string text = std::to_string(t->GetUserMajorVersion()) + "." +
                           std::to_string(t->GetUserMinorVersion()) + ":";
        for (int i = 0; i < t->FieldCount(); ++i) {
            text += " " + Utf8(t->Fields()[i]->FieldName());
        }
        // Rows are joined in the order the open table delivers them, so two outcomes are equal
        // only if the row order agrees too.
        for (t->First(); !t->Eof(); t->Next()) {
            text += "\n";
            for (int i = 0; i < t->FieldCount(); ++i) {
                const platform::TField& field = *t->Fields()[i];
                // BLOB and memo values are left out as well. Their column names are already in the
                // text, so a lost column is still noticed, while changed content in one is not.
                if (field.FieldName() != u"PMCLastRun" &&
                    field.DataType() != platform::TFieldType::ftBlob &&
                    field.DataType() != platform::TFieldType::ftMemo) {
                    text += Utf8(field.AsString()) + "|";
                }
            }
        }
        t->Close();
        outcome[Utf8(table.Name)] = text;
    }
    return outcome;
}

// Runs `work` on table `name` of `folder`, open through an engine session of its own.
template <typename F>
void WithCursor(const std::string& folder, const std::string& private_, const std::u16string& name,
                F&& work) {
    // The session lives only for this call, so the cursor sees the files as they are on disk now,
    // independently of a migrator running in the same process.
    tarn::TDataSession session;
    session.SetPrivateDir(private_ + "/");
    tarn::TDataDirectory* db = session.OpenDataDir("tables", folder + "/", false, false, false);
    tarn::TDataCursor c(db, Utf8(name));
    c.OpenCursor();
    work(c);
    c.CloseCursor();
}

// A table's user version, columns and record count.
std::string Shape(const std::string& folder, const std::string& private_,
                  const std::u16string& name) {
    std::string shape;
    WithCursor(folder, private_, name, [&shape](tarn::TDataCursor& c) {
        shape = std::to_string(c.GetUserMajorVersion()) + "." +
                std::to_string(c.GetUserMinorVersion()) + ":";
        // The engine numbers its fields from 1, unlike the zero-based Fields of the table class
        // used in Outcome.
        for (int32_t i = 1; i <= c.GetFieldCount(); ++i) {
            shape += " " + c.GetFieldDesc(i)->Name;
        }
        shape += " (" + std::to_string(c.GetRecordCount()) + " records)";
    });
    return shape;
}

// Rewrites table `name` of `folder` (no BLOB columns) as version-5 files: the same columns,
// rows, counters and user version, the primary index on the first column.
void RewriteInVersion5Format(const std::string& folder, const std::string& private_,
                             const std::u16string& name) {
    // The rows are read through the engine while the files are still in the current format, then
    // the engine's files are closed and both files are replaced. Header values that the old-format
    // builder does not take as arguments are patched into its result before it is written.
    std::string dat;
    std::string idx;
    for (const auto& [file, bytes] : TableFiles(folder, {name})) {
        // A table with any third file, such as one for BLOBs, stops here, because only these two
        // kinds are rebuilt.
        ASSERT_TRUE(file.ends_with(".dat") || file.ends_with(".idx")) << file;
        (file.ends_with(".dat") ? dat : idx) = file;
    }
    ASSERT_FALSE(dat.empty());
    ASSERT_FALSE(idx.empty());
    const std::string header = FileText(folder + "/" + dat);
    // The highest header value read below is the two-byte one at 195, which ends at byte 196, so
    // at least 197 bytes are needed.
    ASSERT_GE(header.size(), 197u);
    const auto* h = reinterpret_cast<const uint8_t*>(header.data());

    std::vector<tarn::TOldFieldDef> fields;
    std::vector<uint8_t> decimals;
    std::vector<std::vector<uint8_t>> records;
    // The fields start after the nine leading bytes of a record. This running length serves as the
    // offset of the next field and, after the loop, as the size of the whole old record.
    uint16_t length = 9;
    WithCursor(folder, private_, name, [&](tarn::TDataCursor& c) {
        std::vector<uint16_t> from;
        for (int32_t i = 1; i <= c.GetFieldCount(); ++i) {
            const tarn::TFieldDescriptor& f = *c.GetFieldDesc(i);
            ASSERT_NE(f.DataType, tarn::kFieldBlob) << f.Name;
            const bool autoInc =
                f.DataType == tarn::kFieldInteger && f.SubType == tarn::kSubtypeAutoInc;
            fields.push_back({f.Name, f.DataType, f.SubType,
                              static_cast<uint8_t>(f.DeclaredSize), length, f.DefaultValue});
            decimals.push_back(f.Decimals);
            // An autoincrement column takes only four bytes in the old record, so the copy starts
            // one byte further in. The other columns take DataSize + 1 bytes from their own
            // offset. With an autoincrement column first, it lies at 9 and the next column at 13.
            from.push_back(autoInc ? static_cast<uint16_t>(f.Offset + 1) : f.Offset);
            length = static_cast<uint16_t>(length + (autoInc ? 4 : f.DataSize + 1));
        }
        std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
        // The loop counts physical records, numbered from 1, and reads each by its number instead
        // of walking an index.
        for (int32_t q = 1; q <= c.GetPhysicalRecordCount(); ++q) {
            ASSERT_TRUE(c.ReadRecordByNumber(q, record.data()));
            // The nine leading bytes are carried over with the first one cleared, and the rest is
            // zero-filled up to the old length before the fields are copied in.
            std::vector<uint8_t> old(record.begin(), record.begin() + 9);
            old[0] = 0;
            old.resize(length, 0);
            for (size_t i = 0; i < fields.size(); ++i) {
                // A field's size is the distance to the next field's offset or, for the last
                // field, to the end of the record, so the layout worked out above is the only
                // source of sizes.
                const std::size_t n =
                    (i + 1 < fields.size() ? fields[i + 1].Offset : length) - fields[i].Offset;
                std::memcpy(old.data() + fields[i].Offset, record.data() + from[i], n);
            }
            records.push_back(std::move(old));
        }
    });
    // The engine must let go of the files before they are replaced. Otherwise it could go on
    // working with what it knows of the former contents.
    tarn::FileRegistries().CloseAllFiles();
    auto data = tarn::OldData(5, fields, length, records, 0,
                              std::max(tarn::GetU32(h + 33), tarn::GetU32(h + 37)), 512, 0);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The field definitions passed to OldData carry no decimals, so they are written in
        // afterwards. Field entries are 768 bytes long and start at 127, which puts the decimals
        // of the first field at byte 214 and those of the second at 982.
        data[127 + 768 * i + 87] = decimals[i];
    }
    // These values lie at other offsets in the old header. Each is taken from the header read
    // before the rewrite and stored at its old place, so the migrator finds the table at the same
    // user version.
    tarn::PutU32(data.data() + 103, tarn::GetU32(h + 189));
    tarn::PutU16(data.data() + 107, tarn::GetU16(h + 193));
    tarn::PutU16(data.data() + 109, tarn::GetU16(h + 195));
    tarn::WriteFile(folder + "/" + dat, data);
    tarn::WriteFile(folder + "/" + idx, tarn::OldIndex());
}

// What one run saw.
struct TRunLog {
    std::u16string Failure;                 // the EUpgradeFailed message; empty: completed
    std::vector<TCheckpoint> Checkpoints;   // in order
    std::vector<std::u16string> Statements; // in order
    std::map<TCheckpoint, std::string> Descriptions;  // the header at a checkpoint
};

class UpgradeVersion10Test : public MigratorTest {
protected:
    // The engine's index rebuild does not find its index backup again when the private folder
    // is the data folder: the runs here get a private folder of their own.
    UpgradeVersion10Test() { FEnv.Set("TMPDIR", FPrivate.Path()); }

    // Declared after the constructor but built before its body runs, so the path is ready when
    // TMPDIR is set.
    testing::TTempFolder FPrivate;
    std::string NewFolder(const fixture::TFixtureOptions& options) {
        // The counter gives each database a folder of its own (db0, db1 and so on), so that one
        // test can compare several.
        const std::string folder = FData.File("db" + std::to_string(FFolders++));
        std::filesystem::create_directory(folder);
        fixture::MakeVersion10Database(folder, options);
        return folder;
    }

    // Runs the whole upgrade once; throws at `failAt`; `onCheckpoint` sees every checkpoint.
    TRunLog Run(const std::string& folder, const TCheckpoint& failAt = {},
                std::map<std::string, std::string>* visitFilesBefore = nullptr,
                std::vector<std::u16string>* visitTables = nullptr,
                const std::function<void(const TCheckpoint&)>& onCheckpoint = {}) {
        // Everything the migrator needs is built anew in each call, so calling this twice on one
        // folder acts like starting the program twice. Only what lies on disk carries over.
        TRunLog log;
        SetProgramArguments({"QVNMigrator", folder});
        TfrmSplash splash;
        TdataMod dataMod(splash);
        EXPECT_TRUE(dataMod.OpenSession());
        TVersion11Upgrade upgrade(dataMod, splash);
        // This fires for every visit and overwrites the former values, so after a failed run they
        // describe the visit that failed. A caller that passes visitFilesBefore must pass
        // visitTables too.
        upgrade.OnVisitStart = [&](const std::vector<std::u16string>& tables) {
            if (visitFilesBefore != nullptr) {
                *visitFilesBefore = TableFiles(folder, tables);
                *visitTables = tables;
            }
        };
        upgrade.OnSql = [&](const std::u16string& text) { log.Statements.push_back(text); };
        upgrade.OnCheckpoint = [&](const std::u16string& table, const std::u16string& step) {
            // The checkpoint is logged before anything can throw, so a failing run's log includes
            // the checkpoint it failed at.
            log.Checkpoints.emplace_back(table, step);
            // The files are read while the upgrade is still under way, which shows the header as
            // this step left it. A later step may overwrite the description.
            const auto header = TableFiles(folder, {table});
            for (const auto& [name, bytes] : header) {
                if (name.ends_with(".dat")) {
                    log.Descriptions[{table, step}] = bytes.substr(0, 200);
                }
            }
            if (onCheckpoint) {
                onCheckpoint({table, step});
            }
            // The default is a pair of empty texts, which matches no named checkpoint, so such a
            // run is not interrupted.
            if (table == failAt.first && step == failAt.second) {
                throw platform::Exception(u"injected failure");
            }
        };
        // The injected exception is of another type and has to arrive here wrapped as
        // EUpgradeFailed. Any other exception leaves this method and fails the test.
        try {
            upgrade.RunFromVersion10();
        } catch (const EUpgradeFailed& e) {
            log.Failure = e.Message();
        }
        return log;
    }

    int FFolders = 0;
};

// The version-10 steps a table passed, in order.
std::vector<std::u16string> StepsOf(const TRunLog& log, std::u16string_view table) {
    std::vector<std::u16string> steps;
    for (const auto& [t, step] : log.Checkpoints) {
        // One table can be visited again by later stages. Their steps are told apart by name only:
        // those for version 11, the conversions, the final steps and the cleanup are dropped.
        if (t == table && !step.starts_with(u"11.") && !step.starts_with(u"conversion") &&
            !step.starts_with(u"final") && step != u"cleanup") {
            steps.push_back(step);
        }
    }
    return steps;
}

// Matches by the start of the statement, for statements whose values vary, while Ran below wants
// the whole text, including a trailing blank.
std::size_t Count(const std::vector<std::u16string>& statements, std::u16string_view start) {
    return std::size_t(std::count_if(statements.begin(), statements.end(),
                                     [start](const std::u16string& s) { return s.starts_with(start); }));
}

bool Ran(const std::vector<std::u16string>& statements, std::u16string_view text) {
    return std::find(statements.begin(), statements.end(), text) != statements.end();
}

// The bar positions shown with the first stage text, in order.
std::vector<int> BarPositions(const std::string& output) {
    // Reads the number in front of each percent sign that follows the stage text, so a bar ending
    // in " 42%" gives 42. Redraws at the same position are counted once.
    std::vector<int> positions;
    std::size_t at = 0;
    const std::string stage = "\rInitializing: Verifying table version and upgrading: 'QVNMigrator'...";
    while ((at = output.find(stage, at)) != std::string::npos) {
        const std::size_t end = output.find("%", at);
        const std::size_t start = output.rfind(' ', end);
        const int position = std::stoi(output.substr(start + 1, end - start - 1));
        if (positions.empty() || positions.back() != position) {
            positions.push_back(position);
        }
        // Moves past the start of this match; without it the search would find the same place for
        // ever.
        ++at;
    }
    return positions;
}

// Used both for tables at version 1.0 and for tables that need no step, so the bar has to move
// alike whether or not a visit finds work. Only the beginning of the output is compared with these
// 39 positions, since the later stages add more.
const std::vector<int> kBar = {0,  1,  3,  6,  9,  12, 13, 15, 18, 19, 21, 24, 27, 29,
                               30, 33, 39, 42, 45, 48, 54, 57, 60, 63, 66, 67, 69, 72,
                               75, 78, 81, 84, 87, 88, 90, 92, 93, 96, 99};

TEST_F(UpgradeVersion10Test, OldTablesPassTheirStepsInOneRunWithTheExactStatements) {
    FConsole.TerminalOutput = true;
    const std::string folder = NewFolder({.Older = fixture::TVersion{1, 0}, .OptionalTables = true});
    const TRunLog log = Run(folder);
    ASSERT_EQ(log.Failure, u"");

    // Tables do not share one sequence. FUEL starts at 9.0, PO_D at 2.0, and RBITEM goes from 10.3
    // straight to 10.5. The lists are compared whole, so an extra, missing or reordered step
    // fails.
    const std::map<std::u16string, std::vector<std::u16string>> expected = {
        {u"OBJECTS", {u"1.1", u"9.3", u"10.0", u"10.1", u"10.2"}},
        {u"FUEL", {u"9.0", u"10.0", u"10.1", u"10.2"}},
        {u"PO_D", {u"2.0", u"10.0", u"10.1"}},
        {u"REPAIRS", {u"9.0", u"9.1", u"10.0", u"10.1"}},
        {u"RPRHIST", {u"9.5", u"10.0", u"10.1", u"10.2"}},
        {u"HISTORY", {u"10.0", u"10.1", u"10.2", u"10.3"}},
        {u"PMHIST", {u"9.0", u"10.0", u"10.1", u"10.2", u"10.3", u"10.4"}},
        {u"RBITEM", {u"10.0", u"10.1", u"10.2", u"10.3", u"10.5", u"10.6", u"10.7"}},
        {u"EMPLOYEES", {u"10.0", u"10.1", u"10.2"}},
        {u"LOCAL", {u"10.0", u"10.1", u"10.2", u"10.3", u"10.4"}},
    };
    for (const auto& [table, steps] : expected) {
        EXPECT_EQ(StepsOf(log, table), steps) << Utf8(table);
    }
    const auto header = [&log](std::u16string_view table, std::u16string_view step) {
        // A checkpoint that was not reached makes at() throw, so a missing step cannot pass as a
        // missing text.
        return log.Descriptions.at({std::u16string(table), std::u16string(step)});
    };
    // The length 8 takes in the zero byte after the seven letters, so the description has to end
    // there. At this step FUEL carries the text Objects, and by 10.2 it carries its own.
    EXPECT_NE(header(u"FUEL", u"9.0").find(std::string("Objects\0", 8)), std::string::npos);
    EXPECT_NE(header(u"FUEL", u"10.2").find("Fuel Table"), std::string::npos);
    EXPECT_NE(header(u"PO_D", u"2.0").find("PO Details"), std::string::npos);
    EXPECT_NE(header(u"RBITEM", u"10.7").find("RBItem Table"), std::string::npos);

    const auto& sql = log.Statements;
    EXPECT_TRUE(Ran(sql, u"insert into Lists values (null, 'EMP_TYPE', 'Technician', False)"));
    EXPECT_TRUE(Ran(sql, u"insert into Lists values (null, 'OBJ_STATUS', 'Out of Service', True)"));
    EXPECT_TRUE(Ran(sql, u"insert into Lists values (null, 'UNITS_TYPE', 'Pair', True)"));
    // 17 rows in all, so list rows that were inserted twice would be noticed here, which the three
    // checks above cannot do.
    EXPECT_EQ(Count(sql, u"insert into Lists values"), 4u + 7u + 6u);
    EXPECT_TRUE(Ran(sql, u"update config set pmclastrun='1899-12-30'"));
    EXPECT_TRUE(Ran(sql, u"update config set nextinv = 1 "));  // no invoices
    EXPECT_TRUE(Ran(sql, u"Update Config Set PMCLastRun=(Current_Date - 1)"));
    EXPECT_TRUE(Ran(sql, u"update objects set status='Active',trackbydate='Days',regionid=1,"
                         u"deptid=4,mtcchk=0"));
    EXPECT_EQ(Count(sql, u"update schdata set schedid="), 1u);  // one shared schedule

    TFixtureMaker maker(folder);
    // Collects a table as one map per row, with upper-cased column names as keys, so the lookups
    // do not depend on how a step spells a column. Asking for a column that does not exist throws.
    auto rows = [&maker](const std::u16string& table) {
        std::vector<std::map<std::u16string, std::u16string>> all;
        auto t = maker.Table(table);
        t->Open();
        for (t->First(); !t->Eof(); t->Next()) {
            std::map<std::u16string, std::u16string> row;
            for (int i = 0; i < t->FieldCount(); ++i) {
                row[platform::locale::LocaleUpperCase(0, t->Fields()[i]->FieldName())] =
                    t->Fields()[i]->AsString();
            }
            all.push_back(std::move(row));
        }
        t->Close();
        return all;
    };
    // The row was inserted with null as its ID, so the number is read back from the table before
    // the statement that must contain it can be put together.
    std::u16string technician;
    for (const auto& row : rows(u"LISTS")) {
        if (row.at(u"VALUE") == u"Technician") {
            technician = row.at(u"ID");
        }
    }
    EXPECT_TRUE(Ran(sql, u"update employees e set e.typeid = " + technician +
                             u" where e.tech = true;"));
    for (const auto& row : rows(u"EMPLOYEES")) {
        EXPECT_FALSE(row.at(u"TYPEID").empty());
    }
    // One above the largest work order; the order whose ship-to text starts with a trimmed
    // ship-to name points to it, the other to 0.
    EXPECT_EQ(rows(u"CONFIG").front().at(u"NEXTWO"), u"2");
    std::map<std::u16string, std::u16string> shipTo;
    for (const auto& row : rows(u"PO")) {
        shipTo[row.at(u"PONO")] = row.at(u"SHIPID");
    }
    EXPECT_EQ(shipTo[u"7"], u"5");
    EXPECT_EQ(shipTo[u"12"], u"0");

    // Every equipment has a schedule of its own holding the shared schedule's task, and the
    // maintenance data of each follows its own copy.
    std::map<std::u16string, std::u16string> scheduleOf;
    for (const auto& row : rows(u"OBJECTS")) {
        scheduleOf[row.at(u"OBJECTID")] = row.at(u"SCHEDID");
    }
    // As many schedules as equipments: a leftover shared schedule or a missing copy would change
    // the count.
    EXPECT_EQ(rows(u"SCHEDULES").size(), scheduleOf.size());
    std::map<std::u16string, std::set<std::u16string>> tasksOf;
    for (const auto& row : rows(u"SCHDATA")) {
        tasksOf[row.at(u"SCHEDID")].insert(row.at(u"MTCID"));
    }
    // Shows that the copied tasks have IDs of their own. If two equipments still shared a
    // schedule, both would add the same task, and the set would hold 1 entry where 2 are expected.
    std::set<std::u16string> distinct;
    for (const auto& [object, schedule] : scheduleOf) {
        EXPECT_EQ(tasksOf[schedule].size(), 1u) << Utf8(object);
        distinct.insert(*tasksOf[schedule].begin());
    }
    EXPECT_EQ(distinct.size(), scheduleOf.size());
    for (const auto& row : rows(u"MTCDATA")) {
        if (row.at(u"TYPE") == u"1") {
            EXPECT_TRUE(tasksOf[scheduleOf[row.at(u"OBJECTID")]].count(row.at(u"MTCID")))
                << Utf8(row.at(u"OBJECTID"));
        }
    }
    // The mark lasts only until the schedules are split. The kill test below finds it still there
    // when that step did not finish.
    EXPECT_FALSE(std::filesystem::exists(folder + "/.qvnmigrator-status-added"));

    const std::vector<int> bar = BarPositions(FConsole.Output);
    // Has to stop the test when the list is too short, because the next line would otherwise read
    // past its end.
    ASSERT_GE(bar.size(), kBar.size());
    EXPECT_EQ(std::vector<int>(bar.begin(), bar.begin() + std::ptrdiff_t(kBar.size())), kBar);
    const std::size_t fuel = FConsole.Output.find("\rUpdating fuel data...this may take a few minutes.");
    EXPECT_NE(fuel, std::string::npos);
    // The bar must have been drawn before the fuel message. If it is not found at all, the
    // position is the largest possible value and the check fails as well.
    EXPECT_LT(FConsole.Output.find("'QVNMigrator'... [####", 0), fuel);
}

TEST_F(UpgradeVersion10Test, StepsWhoseConditionsTheVersionMissesAreSkipped) {
    std::map<std::u16string, fixture::TVersion> versions = fixture::MixedVersions();
    // At 9.1 REPAIRS is past its steps 9.0 and 9.1, which the run from 1.0 does pass, so only the
    // two later ones may appear.
    versions[u"REPAIRS"] = {9, 1};
    const std::string folder = NewFolder({.OlderTables = versions, .OptionalTables = true});
    const TRunLog log = Run(folder);
    ASSERT_EQ(log.Failure, u"");
    EXPECT_EQ(StepsOf(log, u"REPAIRS"), (std::vector<std::u16string>{u"10.0", u"10.1"}));
    EXPECT_EQ(StepsOf(log, u"RPRHIST"), (std::vector<std::u16string>{u"10.0", u"10.1", u"10.2"}));
    // A second run restructures nothing and ends with the same rows.
    const auto first = Outcome(folder);
    const TRunLog again = Run(folder);
    ASSERT_EQ(again.Failure, u"");
    // Steps that write a version have names starting with a digit, those for version 11 included.
    // Named ones such as the final steps may run again, provided the rows come out the same.
    for (const auto& [table, step] : again.Checkpoints) {
        // No restructure: no step named by the version it writes.
        EXPECT_FALSE(!step.empty() && step[0] >= u'1' && step[0] <= u'9')
            << Utf8(table + u" " + step);
    }
    EXPECT_EQ(Outcome(folder), first);
}

TEST_F(UpgradeVersion10Test, TablesAtTheirLastVersion10VersionAreLeftAloneAndTheFinalStepsRun) {
    FConsole.TerminalOutput = true;
    const std::string folder = NewFolder({.OptionalTables = true});
    const TRunLog log = Run(folder);
    ASSERT_EQ(log.Failure, u"");
    for (const TVersion10Visit& visit : Version10Visits()) {
        EXPECT_TRUE(StepsOf(log, visit.Table).empty()) << Utf8(visit.Table);
    }
    // With nothing to restructure, the step that gives each equipment its own schedule must not
    // run. The final steps checked below run all the same.
    EXPECT_EQ(std::count(log.Checkpoints.begin(), log.Checkpoints.end(),
                         TCheckpoint{u"SCHEDULES", u"final 7"}),
              0);
    EXPECT_TRUE(Ran(log.Statements, u"empty table if exists rbdept"));
    EXPECT_TRUE(Ran(log.Statements, u"insert into rbloc select lo_id, location from local where "
                                    u"lo_parent = -1"));
    EXPECT_TRUE(Ran(log.Statements, u"Update Config Set PMCLastRun=(Current_Date - 1)"));
    const std::vector<int> bar = BarPositions(FConsole.Output);
    ASSERT_GE(bar.size(), kBar.size());
    EXPECT_EQ(std::vector<int>(bar.begin(), bar.begin() + std::ptrdiff_t(kBar.size())), kBar);
}

TEST_F(UpgradeVersion10Test, EmployeesWithoutTheirListRowsKeepTheirTypeAndTheRunGoesOn) {
    // LISTS starts at a version where the row Technician is neither present nor inserted any more.
    // EMPLOYEES still has to reach 10.2, with a message on the console in place of the update.
    const std::string folder = NewFolder(
        {.OlderTables = {{u"LISTS", {10, 1}}, {u"EMPLOYEES", {10, 1}}}, .OptionalTables = false});
    const TRunLog log = Run(folder);
    ASSERT_EQ(log.Failure, u"");
    EXPECT_EQ(StepsOf(log, u"EMPLOYEES"), (std::vector<std::u16string>{u"10.2"}));
    EXPECT_EQ(Count(log.Statements, u"update employees e set"), 0u);
    EXPECT_NE(FConsole.Output.find("table EMPLOYEES: no list row 'Technician'"), std::string::npos)
        << FConsole.Output;
}

TEST_F(UpgradeVersion10Test, PicturesFindATableWhenThereIsNoImagesTable) {
    // PARTS gained its picture column at 9.0.
    const std::string folder =
        NewFolder({.Older = fixture::TVersion{1, 0}, .OlderTables = {{u"PARTS", {9, 0}}}});
    {
        // The inner block closes the maker before the migrator opens the same folder.
        TFixtureMaker maker(folder);
        maker.Table(u"IMAGES")->DeleteTable();
        for (const char16_t* table : {u"OBJECTS", u"PARTS"}) {
            auto t = maker.Table(table);
            t->Open();
            t->First();
            t->Edit();
            t->FieldByName(u"Image")->SetAsString(u"picture bytes");
            t->Post();
            t->Close();
        }
    }
    const TRunLog log = Run(folder);
    ASSERT_EQ(log.Failure, u"");
    EXPECT_NE(FConsole.Output.find("table OBJECTS: the pictures go into a new table IMAGES"),
              std::string::npos);
    TFixtureMaker maker(folder);
    for (const char16_t* table : {u"OBJECT_IMAGES", u"PART_IMAGES"}) {
        auto t = maker.Table(table);
        t->Open();
        // One picture was stored in each source table, so exactly one row is expected in each
        // picture table.
        EXPECT_EQ(t->RecordCount(), 1) << Utf8(table);
        t->Close();
    }
}

// A table still in an older file format: the visit brings it to the current format first, and
// the run ends with the same columns (renamed, dropped, added) and rows as from the current
// format.
TEST_F(UpgradeVersion10Test, TableInAnOlderFileFormatIsUpgradedAndPassesItsSteps) {
    // EXTHIST as its visit left it, read at the next checkpoint (a later conversion moves its
    // rows into HISTORY and deletes it).
    const auto shapeAfterVisit = [this](const std::string& folder, std::string& shape) {
        // The visit may pass several checkpoints, so the shape is taken at the first checkpoint of
        // another table after it, and only once. The folder and the shape are held by reference
        // and must outlive the run, while seen belongs to the returned callback, hence mutable.
        return [this, &folder, &shape, seen = false](const TCheckpoint& checkpoint) mutable {
            if (checkpoint.first == u"EXTHIST") {
                seen = true;
            } else if (seen && shape.empty()) {
                shape = Shape(folder, FPrivate.Path(), u"EXTHIST");
            }
        };
    };
    const fixture::TFixtureOptions options{.OlderTables = {{u"EXTHIST", {9, 0}}}};
    const std::string reference = NewFolder(options);
    std::string expectedShape;
    // The same table in the current format goes first and supplies the shape and rows that the
    // old-format run has to match.
    const TRunLog expected =
        Run(reference, {}, nullptr, nullptr, shapeAfterVisit(reference, expectedShape));
    ASSERT_EQ(expected.Failure, u"");

    const std::string folder = NewFolder(options);
    ASSERT_NO_FATAL_FAILURE(RewriteInVersion5Format(folder, FPrivate.Path(), u"EXTHIST"));
    // Makes sure the rewrite took effect: this byte holds the format version, and without the
    // check the test could pass on a table still in the current format.
    ASSERT_EQ(FileText(folder + "/EXTHIST.dat").at(8), 5);
    std::string shape;
    const TRunLog log = Run(folder, {}, nullptr, nullptr, shapeAfterVisit(folder, shape));
    ASSERT_EQ(log.Failure, u"");
    EXPECT_EQ(StepsOf(log, u"EXTHIST"), std::vector<std::u16string>{u"10.0"});
    EXPECT_EQ(shape, expectedShape);
    EXPECT_EQ(shape, "10.0: EXT_HistID ObjectID HistoryID VendorID PM_ID RPR_ID Desc Date Cost "
                     "(1 records)");
    EXPECT_EQ(Outcome(folder), Outcome(reference));
}

// A failure in each visit and final step in turn, then a kill: that visit's files as before
// it, and the next run ends with the rows and layouts of an uninterrupted run.
TEST_F(UpgradeVersion10Test, FailedAndKilledRunsArePutBackAndResumeToTheSameEnd) {
    const fixture::TFixtureOptions options{.Older = fixture::TVersion{1, 0}, .OptionalTables = true};
    const std::string reference = NewFolder(options);
    const TRunLog uninterrupted = Run(reference);
    ASSERT_EQ(uninterrupted.Failure, u"");
    const auto expected = Outcome(reference);

    // The last checkpoint of every visit of the version-10 stage, and the final steps.
    std::vector<TCheckpoint> cases;
    for (const auto& checkpoint : uninterrupted.Checkpoints) {
        const bool version10 = !checkpoint.second.starts_with(u"11.") &&
                               !checkpoint.second.starts_with(u"conversion") &&
                               checkpoint.second != u"cleanup";
        if (!version10) {
            continue;
        }
        // Successive checkpoints of one table collapse into the last, so OBJECTS is tried at 10.2
        // only, when its visit has changed the most and there is the most to put back. Final steps
        // each stay a case of their own.
        if (!cases.empty() && cases.back().first == checkpoint.first &&
            !checkpoint.second.starts_with(u"final")) {
            cases.back() = checkpoint;
        } else {
            cases.push_back(checkpoint);
        }
    }
    // Keeps the loop below from passing with few or no cases.
    ASSERT_GE(cases.size(), 30u);
    // One folder: each run fails in the next visit, the earlier ones done by the runs before.
    const std::string folder = NewFolder(options);
    for (const TCheckpoint& failAt : cases) {
        SCOPED_TRACE(Utf8(failAt.first + u" " + failAt.second));
        std::map<std::string, std::string> before;
        std::vector<std::u16string> tables;
        // The visit that failed in the round before was put back, so this run does it again,
        // completes it and fails at the next case.
        const TRunLog failed = Run(folder, failAt, &before, &tables);
        ASSERT_NE(failed.Failure.find(u"Upgrade of table " + failAt.first + u" failed at step " +
                                      failAt.second + u": injected failure"),
                  std::u16string::npos)
            << Utf8(failed.Failure);
        // Compares names and bytes, so a changed file, a lost one or one left over under these
        // tables' names is noticed.
        EXPECT_EQ(TableFiles(folder, tables), before);
        EXPECT_FALSE(std::filesystem::exists(folder + "/.qvnmigrator-checkpoint"));
    }
    ASSERT_EQ(Run(folder).Failure, u"");
    EXPECT_EQ(Outcome(folder), expected);

    // Killed in the final schedule step: the mark outlives the run, the checkpoint is put back
    // at the next start and the step runs then.
    const std::string killed = NewFolder(options);
    // A real process is needed, because a kill must leave the folder without any of the handling
    // that a thrown failure sets off.
    const pid_t child = fork();
    if (child == 0) {
        Run(killed, {}, nullptr, nullptr, [](const TCheckpoint& checkpoint) {
            if (checkpoint == TCheckpoint{u"SCHEDULES", u"final 7"}) {
                // _exit runs no destructors and no exit handlers, so nothing is put back and the
                // test's temporary folders stay for the parent. Code 9 says that the checkpoint
                // was reached; the 0 below would mean that the run got to its end without it.
                _exit(9);
            }
        });
        _exit(0);
    }
    int status = 0;
    // The parent may look at the files only once the child has ended.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    EXPECT_TRUE(std::filesystem::exists(killed + "/.qvnmigrator-status-added"));
    // Puts the files back here and names the table concerned. The run that follows then has only
    // the mark to tell it that the schedule step is still due, since that step is skipped for
    // tables that need no upgrade.
    EXPECT_EQ(TVisitCheckpoint(killed).RecoverAtStart(), std::optional<std::u16string>(u"SCHEDULES"));
    ASSERT_EQ(Run(killed).Failure, u"");
    EXPECT_EQ(Outcome(killed), expected);
}

}  // namespace
}  // namespace qvn
