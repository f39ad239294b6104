// The built program end to end: exit codes, what it writes, and a data folder left unchanged.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "apps/migrator/tests/migrator_fixture.h"
#include "engines/tarn/components/tests/components_fixture.h"

namespace qvn {
namespace {

using testing::TTempFolder;

struct TRun {
    int ExitCode = -1;
    std::string Errors;
};

// Runs the program with `arguments`, standard input from /dev/null, standard error captured.
TRun RunProgram(const std::vector<std::string>& arguments, const std::string& installationFile) {
    TTempFolder out;
    const std::string errorsFile = out.File("stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int err = open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(err, 2);
        setenv("QVN_INSTALLATION_FILE", installationFile.c_str(), 1);
        setenv("TMPDIR", out.Path().c_str(), 1);
        std::vector<char*> argv;
        std::string program = QVN_MIGRATOR_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (std::string& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    TRun run;
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errorsFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.Errors = text.str();
    return run;
}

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
        tarn::TTarnSession maker;
        maker.SetSessionName(u"Maker");
        tarn::TTarnDatabase& db = maker.OpenDatabase(platform::text::Utf8ToUtf16(FData.Path()));
        tarn::testing::CreateTable(db.Handle(), "CONFIG",
                                   {tarn::Field("NextServiceID", tarn::kFieldInteger)});
        tarn::testing::CreateTable(db.Handle(), "OBJECTS",
                                   {tarn::Field("ObjectID", tarn::kFieldInteger),
                                    tarn::Field("VehicleNo", tarn::kFieldString, 20)},
                                   {1}, "Kesprul");
    }

    TTempFolder FInstall;
    TTempFolder FData;
    std::string FInstallation;
};

TEST_F(MigratorProgramTest, StopsBeforeTheConversionLeavingEveryTableFileAsItWas) {
    const auto before = FileContents(FData.Path());
    ASSERT_GE(before.size(), 2u);
    for (const auto& arguments : {std::vector<std::string>{FData.Path()},
                                  std::vector<std::string>{"--assume-no", FData.Path() + "/"}}) {
        const TRun run = RunProgram(arguments, FInstallation);
        EXPECT_EQ(run.ExitCode, 3) << run.Errors;
        EXPECT_NE(
            run.Errors.find(
                "QVNMigrator: conversion into WrenDB not built yet; nothing further changed\n"),
            std::string::npos)
            << run.Errors;
        EXPECT_EQ(run.Errors.find("Kesprul"), std::string::npos);
    }
    EXPECT_EQ(FileContents(FData.Path()), before);
}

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
    std::filesystem::remove(FData.File("tarn.lck"));
    std::filesystem::create_directory(FData.File("tarn.lck"));
    const TRun run = RunProgram({FData.Path()}, FInstallation);
    EXPECT_EQ(run.ExitCode, 1) << run.Errors;
    EXPECT_NE(run.Errors.find("Warning: Unable to open the database session."), std::string::npos)
        << run.Errors;
    EXPECT_NE(run.Errors.find("Error: Tarn Engine Error #"), std::string::npos) << run.Errors;
    EXPECT_EQ(run.Errors.find("not built yet"), std::string::npos);
}

}  // namespace
}  // namespace qvn
