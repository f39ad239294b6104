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

#include "apps/migrator/program_arguments.h"
#include "apps/migrator/table_layouts.h"
#include "engines/tarn/components/tarn_table.h"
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

// Makes fixture tables in a data folder with the project's Tarn engine, through a session of
// its own ("Maker"), closed again before the code under test opens the folder.
class TFixtureMaker {
public:
    explicit TFixtureMaker(const std::string& folder) {
        FSession.SetSessionName(u"Maker");
        FDatabase.SetSessionName(u"Maker");
        FDatabase.SetDatabaseName(u"fixture");
        FDatabase.SetDirectory(platform::text::Utf8ToUtf16(folder));
        FDatabase.Open();
    }
    ~TFixtureMaker() { FDatabase.Close(); }

    std::unique_ptr<tarn::TTarnTable> Table(const std::u16string& name) {
        auto table = std::make_unique<tarn::TTarnTable>();
        table->SetSessionName(u"Maker");
        table->SetDatabaseName(u"fixture");
        table->SetTableName(name);
        return table;
    }
    // Creates table `name` with the layout and the options.
    void Create(const std::u16string& name, const TTableLayout& layout,
                const tarn::TTarnTableOptions& options = {}) {
        auto table = Table(name);
        StoreDefs(*table, layout);
        table->CreateTable(options);
    }
    // Appends one row per entry: column name and value.
    using TRow = std::vector<std::pair<std::u16string, platform::Variant>>;
    void Append(const std::u16string& name, const std::vector<TRow>& rows) {
        auto table = Table(name);
        table->Open();
        for (const TRow& row : rows) {
            table->Append();
            for (const auto& [column, value] : row) {
                table->FieldByName(column)->SetAsVariant(value);
            }
            table->Post();
        }
        table->Close();
    }

private:
    tarn::TTarnSession FSession;
    tarn::TTarnDatabase FDatabase;
};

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
