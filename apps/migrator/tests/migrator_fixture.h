#pragma once
// Shared helpers of the migrator tests: a temporary folder, environment variables set for one
// test and an installation file.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apps/migrator/fixture/version10_fixture.h"
#include "apps/migrator/program_arguments.h"
#include "engines/tarn/components/tests/components_fixture.h"
#include "platform/ui/tests/fake_console.h"

namespace qvn::testing {

// A temporary folder (the component tests' one) with file helpers.
class TTempFolder : public tarn::testing::TTempFolder {
public:
    std::string File(const std::string& name) const { return Path() + "/" + name; }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(File(name), std::ios::binary) << text;
    }
};

// Sets (or, with nullopt, removes) environment variables and restores them at the end.
class TEnvironment {
public:
    ~TEnvironment() {
        for (const auto& [name, value] : FSaved) {
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const std::optional<std::string>& value) {
        if (!FSaved.count(name)) {
            const char* old = getenv(name.c_str());
            FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> FSaved;
};

// An installation file naming `language` and `progPath`.
inline std::string InstallationFile(const TTempFolder& folder, const std::string& language,
                                    const std::string& progPath) {
    folder.Write("installation.ini", "[Software\\Tessalyn\\Quorvane\\Installation]\nProgPath=" +
                                         progPath + "\nLanguage=" + language + "\n");
    return folder.File("installation.ini");
}

using fixture::TFixtureMaker;

// An installation file and a fake console for each test.
class MigratorTest : public ::testing::Test {
protected:
    MigratorTest() : FScope(FConsole) {
        FEnv.Set("QVN_INSTALLATION_FILE", InstallationFile(FInstall, "English", FInstall.Path()));
        FEnv.Set("TMPDIR", std::nullopt);
    }
    ~MigratorTest() override { SetProgramArguments({}); }

    TTempFolder FInstall;
    TTempFolder FData;
    TEnvironment FEnv;
    platform::ui::testing::FakeConsole FConsole;
    platform::ui::testing::ConsoleScope FScope;
};

}  // namespace qvn::testing
