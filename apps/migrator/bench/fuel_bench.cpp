// The fuel-log rebuild over a fixture folder (1,000 equipment by default), beside `cp -r` of the
// same folder in the same run. Each repetition rebuilds a fresh copy of the folder, so every
// rebuild starts from the same rows. The folder is made once per size, with the project's Tarn
// engine.
//
// MIGRATOR_FUEL_BENCH_EQUIPMENT sets the equipment count (smaller runs on slow machines).

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "apps/migrator/data_module.h"
#include "apps/migrator/fixture/version10_fixture.h"
#include "apps/migrator/fuel_log.h"
#include "apps/migrator/program_arguments.h"
#include "apps/migrator/splash.h"
#include "engines/tarn/components/tarn_engine.h"
#include "engines/tarn/components/tarn_table.h"
#include "product/strings/resource_strings.h"

namespace {

namespace fs = std::filesystem;

int Equipment() {
    const char* text = getenv("MIGRATOR_FUEL_BENCH_EQUIPMENT");
    return text != nullptr && atoi(text) > 0 ? atoi(text) : 1000;
}

// A private folder below the system's temporary folder, removed with the object.
struct TScratch {
    TScratch() {
        std::string pattern = (fs::temp_directory_path() / "migrator_fuel_bench_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        Path = pattern;
    }
    ~TScratch() {
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    fs::path Path;
};

// The installation file the data module reads, and a private TMPDIR for the engine.
struct TProgramSetting {
    explicit TProgramSetting(const fs::path& root) {
        std::ofstream(root / "installation.ini")
            << "[Software\\Tessalyn\\Quorvane\\Installation]\nProgPath=" << root.string()
            << "\nLanguage=English\n";
        setenv("QVN_INSTALLATION_FILE", (root / "installation.ini").c_str(), 1);
        fs::create_directories(root / "tmp");
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
    }
};

// The folder of one size, made once and copied for each repetition.
const fs::path& Fixture(const fs::path& root, int fuelPerEquipment) {
    static std::map<int, fs::path> made;
    auto found = made.find(fuelPerEquipment);
    if (found == made.end()) {
        const fs::path folder = root / ("fixture-" + std::to_string(fuelPerEquipment));
        fs::create_directories(folder);
        qvn::fixture::TFixtureOptions options;
        options.Equipment = Equipment();
        options.FuelPerEquipment = fuelPerEquipment;
        qvn::fixture::MakeVersion10Database(folder.string(), options);
        found = made.emplace(fuelPerEquipment, folder).first;
    }
    return found->second;
}

void Copy(const fs::path& from, const fs::path& to) {
    const std::string command = "cp -r '" + from.string() + "' '" + to.string() + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("cp failed: " + command);
    }
}

TScratch& Root() {
    static TScratch root;
    static TProgramSetting setting(root.Path);
    return root;
}

void BM_RebuildFuelLog(benchmark::State& state) {
    const fs::path& fixture = Fixture(Root().Path, int(state.range(0)));
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = Root().Path / ("rebuild-" + std::to_string(run++));
        Copy(fixture, folder);
        qvn::SetProgramArguments({"QVNMigrator", folder.string()});
        {
            qvn::TfrmSplash splash;
            qvn::TdataMod dataMod(splash);
            if (!dataMod.OpenSession()) {
                state.SkipWithError("the data module did not open the folder");
                break;
            }
            tarn::TTarnTable fuel;
            fuel.SetSessionName(u"MainSession");
            fuel.SetDatabaseName(u"db");
            fuel.SetTableName(u"FUEL");
            state.ResumeTiming();
            qvn::TFuelLog(dataMod.Queries()).RebuildFuelLog(fuel);
            state.PauseTiming();
            fuel.Close();
        }
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    state.counters["fuel rows"] = double(Equipment()) * double(state.range(0));
}

void BM_CopyFolder(benchmark::State& state) {
    const fs::path& fixture = Fixture(Root().Path, int(state.range(0)));
    int run = 0;
    for (auto _ : state) {
        const fs::path folder = Root().Path / ("copy-" + std::to_string(run++));
        Copy(fixture, folder);
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    state.counters["fuel rows"] = double(Equipment()) * double(state.range(0));
}

BENCHMARK(BM_CopyFolder)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RebuildFuelLog)->Arg(100)->Arg(200)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // The program's start-up: its strings and the engine's components.
    qvn::TCustomResourceStrings strings(qvn::TProductProgram::QVNMigrator);
    tarn::InitializeTarnComponents();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tarn::FinalizeTarnComponents();
    return 0;
}
