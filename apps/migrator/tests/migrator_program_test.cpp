// The built program end to end on a version-10 fixture folder: the upgrade to the last
// version-11 layout, its refusals and failures, exit codes and what it writes.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "apps/migrator/fixture/version10_fixture.h"
#include "apps/migrator/product_tables.h"
#include "apps/migrator/tests/migrator_fixture.h"
#include "engines/tarn/components/tests/components_fixture.h"
#include "product/strings/resource_string_ids.h"
#include "product/strings/resource_strings.h"

namespace qvn {
namespace {

using testing::TTempFolder;

// Runs the built program as a child process on fixture folders and judges it by its exit code, its
// standard error and the tables it leaves. The fixture makes a fresh version-10 folder for each
// test, RunProgram starts the program on it, and the tables are then read in this process through
// TFixtureMaker. Those readers have to be gone before the program runs again on the same folder.
// Snapshots taken before and after a second run show that an upgraded folder stays as it is.
struct TRun {
    // Stays -1 for a program that did not exit by itself, a value no test expects.
    int ExitCode = -1;
    std::string Errors;
};

// Runs the program with `arguments`, standard input from /dev/null, standard error captured.
TRun RunProgram(const std::vector<std::string>& arguments, const std::string& installationFile) {
    // This folder holds the captured errors and is also the child's TMPDIR. It has to last until
    // the errors are read and is removed on return.
    TTempFolder out;
    const std::string errorsFile = out.File("stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        // With /dev/null as input the program has no terminal, so a question for the folder ends
        // in an error and cannot make the test wait.
        const int in = open("/dev/null", O_RDONLY);
        const int err = open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(err, 2);
        // The variables are set after the fork, so they reach the program and leave the test
        // process unchanged.
        setenv("QVN_INSTALLATION_FILE", installationFile.c_str(), 1);
        setenv("TMPDIR", out.Path().c_str(), 1);
        std::vector<char*> argv;
        std::string program = QVN_MIGRATOR_PROGRAM;
        argv.push_back(program.data());
        // execv wants pointers to writable characters, so the arguments are copied. The pointers
        // go into these copies, which must be neither resized nor destroyed before execv.
        std::vector<std::string> copies = arguments;
        for (std::string& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // This line is reached only when execv has failed. The code 127 differs from the ones the
        // tests expect, and _exit keeps the child from running the test program's exit handlers.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    TRun run;
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The file is read after waitpid, when the program has ended and its output is complete.
    std::ifstream in(errorsFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.Errors = text.str();
    return run;
}

// Maps each file name to its bytes, so that two snapshots can be compared with ==. Subfolders are
// not entered and the lock file is left out, since neither holds table data.
std::map<std::string, std::string> FileContents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "tarn.lck") {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[entry.path().filename().string()] = bytes.str();
        }
    }
    return files;
}

class MigratorProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        FInstallation = testing::InstallationFile(FInstall, "English", FInstall.Path());
        // Each test changes its folder, so a new database is made for each one.
        fixture::MakeVersion10Database(FData.Path());
    }

    TTempFolder FInstall;
    TTempFolder FData;
    std::string FInstallation;
};

// The upgrade ends with exit code 3 because the program stops before the conversion into WrenDB.
// The test then checks messages, versions, layouts and converted rows, and at last that a second
// run leaves the files alone.
TEST_F(MigratorProgramTest, UpgradesAVersion10DatabaseThenStopsAndASecondRunChangesNothing) {
    const TRun run = RunProgram({FData.Path()}, FInstallation);
    // A failure ends the test here, since the checks below would read tables that were not
    // upgraded.
    ASSERT_EQ(run.ExitCode, 3) << run.Errors;
    EXPECT_NE(run.Errors.find("Initializing: Verifying table version and upgrading: "
                              "'QVNMigrator'..."),
              std::string::npos);
    EXPECT_NE(run.Errors.find(
                  "QVNMigrator: conversion into WrenDB not built yet; nothing further changed\n"),
              std::string::npos)
        << run.Errors;
    EXPECT_EQ(run.Errors.find("ChangeMe"), std::string::npos);  // the initial password
    // The number of users is reported in place of the password, so that the administrator still
    // learns of it.
    EXPECT_NE(run.Errors.find("1 converted users got the initial password"), std::string::npos);
    EXPECT_NE(run.Errors.find("IMAGES keeps 1 pictures of other categories"), std::string::npos);
    EXPECT_NE(run.Errors.find("QVNMigrator: table OBJECTS: a value could not be kept (Length"),
              std::string::npos)
        << run.Errors;
    // UnitType passes through a narrower width on the way but ends wide enough, so no loss may be
    // reported for it. The Length value above is really shortened and has to be named.
    EXPECT_EQ(run.Errors.find("could not be kept (UnitType"), std::string::npos);

    {
        // The expected texts below come from LoadResString, so the strings must exist as long as
        // this block does.
        TCustomResourceStrings strings(TProductProgram::QVNMigrator);
        // The maker lives in this block so that its hold on the folder ends before the second run
        // starts.
        testing::TFixtureMaker maker(FData.Path());
        for (const TProductTable& table : ProductTables()) {
            SCOPED_TRACE(platform::text::Utf16ToUtf8(table.Name));
            auto t = maker.Table(std::u16string(table.Name));
            // A missing table is accepted if the product list marks it as optional; the version
            // checks are then skipped.
            if (!t->GetExists()) {
                EXPECT_TRUE(table.Optional);
                continue;
            }
            EXPECT_EQ(t->GetUserMajorVersion(), 11);
            EXPECT_EQ(t->GetUserMinorVersion(), table.MinorVersion);
        }
        for (std::u16string_view gone : ConvertedTables()) {
            // Converted tables are deleted, with IMAGES as the one exception: it still holds a
            // picture of another category, as the message checked above says.
            EXPECT_EQ(maker.Table(std::u16string(gone))->GetExists(), gone == u"IMAGES")
                << platform::text::Utf16ToUtf8(gone);
        }
        auto config = maker.Table(u"CONFIG");
        config->LoadFieldDefs();
        EXPECT_EQ(config->TableFieldDefs().Items(10).Name(), u"NumBackups");
        EXPECT_EQ(config->TableFieldDefs().Find(u"NextServiceID").DataType(),
                  platform::TFieldType::ftInteger);
        auto schedules = maker.Table(u"SCHEDULES");
        schedules->Open();
        schedules->Last();
        // Cut to 10 by step 11.0 and widened to 20 by 11.1 of the same visit: kept whole.
        EXPECT_EQ(schedules->FieldByName(u"UnitType")->AsString(), u"Kilometres run");
        schedules->Close();
        auto vendors = maker.Table(u"VENDOR");
        vendors->Open();
        std::map<std::u16string, std::u16string> types;
        for (vendors->First(); !vendors->Eof(); vendors->Next()) {
            types[vendors->FieldByName(u"Name")->AsString()] =
                vendors->FieldByName(u"Type")->AsString();
        }
        vendors->Close();
        EXPECT_EQ(types.size(), 2u);  // one insurer for two equipment
        EXPECT_EQ(types[u"Shield Insurance"], LoadResString(RSInsurance));
        EXPECT_EQ(types[u"Acme Leasing"], u"Preferred");  // a found vendor keeps its type

        // Rows the conversions promise.
        auto count = [&maker](const std::u16string& table, auto accept) {
            auto t = maker.Table(table);
            t->Open();
            int n = 0;
            for (t->First(); !t->Eof(); t->Next()) {
                n += accept(*t) ? 1 : 0;
            }
            t->Close();
            return n;
        };
        auto text = [](tarn::TTarnTable& t, const char16_t* column) {
            return t.FieldByName(column)->AsString();
        };
        EXPECT_EQ(
            count(u"LISTS", [&](tarn::TTarnTable& t) { return text(t, u"ListID") == u"STATE"; }),
            50);
        // The whole table has 2 + 31 + 50 = 83 rows, which also rules out states that were added
        // twice.
        EXPECT_EQ(count(u"LISTS", [](tarn::TTarnTable&) { return true; }), 2 + 31 + 50);
        // Two equipment with an expiry label and a licence date: four tasks of type 3, keyed
        // from the CONFIG counter onwards.
        EXPECT_EQ(count(u"MTCDATA",
                        [](tarn::TTarnTable& t) {
                            return t.FieldByName(u"Type")->AsInteger() == 3 &&
                                   t.FieldByName(u"MtcID")->AsInteger() >= 2;
                        }),
                  4);
        EXPECT_EQ(count(u"WAREHOUSE",
                        [&](tarn::TTarnTable& t) {
                            return text(t, u"Location") == LoadResString(RSWarehouse1);
                        }),
                  1);
        EXPECT_EQ(count(u"PMHIST",
                        [&](tarn::TTarnTable& t) { return text(t, u"MtcPerf") == u"ExtHist1"; }),
                  1);
        EXPECT_EQ(count(u"SECUSERS",
                        [&](tarn::TTarnTable& t) {
                            // A user counts when the login was carried over and a profile number
                            // above 0 was given.
                            return text(t, u"ulogin") == u"jdoe" &&
                                   t.FieldByName(u"profid")->AsInteger() > 0;
                        }),
                  1);
        EXPECT_EQ(count(u"RECEIPTS",
                        [&](tarn::TTarnTable& t) {
                            // Stock that was issued appears as a receipt of its own, with a
                            // negative quantity and nothing remaining.
                            return t.FieldByName(u"QOH")->AsFloat() < 0 &&
                                   t.FieldByName(u"Remain")->AsFloat() == 0 &&
                                   text(t, u"Type") == LoadResString(RSIssued);
                        }),
                  1);
    }

    // The final steps rewrite CONFIG's last run date and the report tables on every run;
    // nothing else changes.
    auto unchanged = [this] {
        auto files = FileContents(FData.Path());
        // The dot after the name limits this to the files of CONFIG itself; a table whose name
        // merely begins with CONFIG would still be compared.
        std::erase_if(files, [](const auto& file) { return file.first.starts_with("CONFIG."); });
        return files;
    };
    const auto before = unchanged();
    const TRun again = RunProgram({FData.Path()}, FInstallation);
    EXPECT_EQ(again.ExitCode, 3) << again.Errors;
    // The comparison covers names and contents, so a file added, removed or rewritten with other
    // bytes fails the test.
    EXPECT_EQ(unchanged(), before);
}

// Every table's version and row count.
std::map<std::string, std::string> VersionsAndRows(const std::string& folder) {
    // Each entry reads like "11.3 rows 12". Missing tables get no entry, which lets callers tell
    // them from empty ones.
    std::map<std::string, std::string> outcome;
    testing::TFixtureMaker maker(folder);
    for (const TProductTable& table : ProductTables()) {
        auto t = maker.Table(std::u16string(table.Name));
        if (!t->GetExists()) {
            continue;
        }
        // The table is opened for its row count and closed again before the next one is read.
        t->Open();
        outcome[platform::text::Utf16ToUtf8(table.Name)] =
            std::to_string(t->GetUserMajorVersion()) + "." +
            std::to_string(t->GetUserMinorVersion()) + " rows " +
            std::to_string(t->RecordCount());
        t->Close();
    }
    return outcome;
}

// Takes folders of version 1, of version 9 and of mixed versions to the last layouts. The second
// run is compared by versions and row counts, not by bytes, so rewritten contents with equal
// counts are accepted.
TEST(MigratorOlderFoldersTest, UpgradesOlderTablesToTheLastLayoutsAndASecondRunChangesNoRows) {
    TTempFolder install;
    const std::string installation = testing::InstallationFile(install, "English", install.Path());
    struct Case {
        const char* Name;
        fixture::TFixtureOptions Options;
    };
    const Case cases[] = {
        {"1.x", {.Older = fixture::TVersion{1, 0}}},
        {"9.x", {.Older = fixture::TVersion{9, 1}, .OptionalTables = true}},
        {"mixed", {.OlderTables = fixture::MixedVersions(), .OptionalTables = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case has its own data folder, while the installation file is shared.
        TTempFolder data;
        fixture::MakeVersion10Database(data.Path(), c.Options);
        const TRun run = RunProgram({data.Path()}, installation);
        ASSERT_EQ(run.ExitCode, 3) << run.Errors;
        EXPECT_NE(run.Errors.find(
                      "QVNMigrator: conversion into WrenDB not built yet; nothing further changed\n"),
                  std::string::npos);
        const auto first = VersionsAndRows(data.Path());
        for (const TProductTable& table : ProductTables()) {
            const auto found = first.find(platform::text::Utf16ToUtf8(table.Name));
            // A table without an entry does not exist in the folder, which is allowed for optional
            // tables alone.
            if (found == first.end()) {
                EXPECT_TRUE(table.Optional) << platform::text::Utf16ToUtf8(table.Name);
                continue;
            }
            // A report item table of version 10 is kept as it is by the upgrade to version 11.
            const std::string version = found->first == "RBITEM" && c.Options.OptionalTables
                                            ? "10.7"
                                            : "11." + std::to_string(table.MinorVersion);
            // The text up to the first space is the version: "11.3 rows 12" gives "11.3".
            EXPECT_EQ(found->second.substr(0, found->second.find(' ')), version) << found->first;
        }
        const TRun again = RunProgram({data.Path()}, installation);
        EXPECT_EQ(again.ExitCode, 3) << again.Errors;
        EXPECT_EQ(VersionsAndRows(data.Path()), first);
    }
}

TEST_F(MigratorProgramTest, FailsWithoutConfig) {
    // The maker is a temporary that ends with this statement, so CONFIG is deleted and released
    // before the program starts.
    testing::TFixtureMaker(FData.Path()).Table(u"CONFIG")->DeleteTable();
    const TRun run = RunProgram({FData.Path()}, FInstallation);
    // A failed upgrade step ends with 1, unlike the 3 of a finished upgrade, and the message names
    // both the table and the engine's error.
    EXPECT_EQ(run.ExitCode, 1) << run.Errors;
    EXPECT_NE(run.Errors.find("Upgrade of table CONFIG failed"), std::string::npos) << run.Errors;
    EXPECT_NE(run.Errors.find("Tarn Engine Error #"), std::string::npos) << run.Errors;
}

// Wrong use gives 2 and a database that does not open gives 1. A path that names a file, such as
// CONFIG.dat, is refused in the same words as a missing folder.
TEST_F(MigratorProgramTest, ExitCodesOfWrongUseAndAFailedOpen) {
    struct Case {
        std::vector<std::string> Arguments;
        int ExitCode;
        const char* Shown;
    } cases[] = {
        {{}, 2, "not a terminal"},
        {{""}, 2, "not a terminal"} /* an empty argument asks */,
        {{FData.File("missing")}, 2, "The data folder does not exist"},
        {{FData.File("CONFIG.dat")}, 2, "The data folder does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Shown);
        const TRun run = RunProgram(c.Arguments, FInstallation);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Errors;
        EXPECT_NE(run.Errors.find(c.Shown), std::string::npos) << run.Errors;
    }
    // Making the fixture leaves a lock file behind, and a directory cannot be created under that
    // name until it is removed.
    std::filesystem::remove(FData.File("tarn.lck"));
    // remove_all takes a folder with its contents and does not fail when there is none.
    std::filesystem::remove_all(FData.File(".qvnmigrator-checkpoint"));
    // The engine cannot open a directory as its lock file, so the folder is accepted but the
    // session fails, which gives 1 instead of 2.
    std::filesystem::create_directory(FData.File("tarn.lck"));
    const TRun run = RunProgram({FData.Path()}, FInstallation);
    EXPECT_EQ(run.ExitCode, 1) << run.Errors;
    EXPECT_NE(run.Errors.find("Warning: Unable to open the database session."), std::string::npos)
        << run.Errors;
    EXPECT_NE(run.Errors.find("Error: Tarn Engine Error #"), std::string::npos) << run.Errors;
    // The program has to end at the failed open; the message of a finished upgrade must not
    // follow.
    EXPECT_EQ(run.Errors.find("not built yet"), std::string::npos);
}

}  // namespace
}  // namespace qvn
