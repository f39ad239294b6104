// QVNDBInstall's speed: a run on a fresh folder (version 11, everything created) and a second
// run on an installed folder (version 12, nothing created), each beside `cp -a` of the folder a
// fresh run leaves, in the same program run. All three start a process and work on real files
// in fresh temporary folders (made outside the timed part). The target: the second run within
// the fresh run's time. The programs' output goes to /dev/null.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;

// Runs a program with its output discarded; its exit code (-1 when it did not exit).
int Spawn(std::vector<std::string> arguments) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (std::string& a : arguments) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TScratch {
public:
    TScratch() {
        std::string pattern = (fs::temp_directory_path() / "installer_bench_XXXXXX").string();
        Path = mkdtemp(pattern.data());
    }
    ~TScratch() {
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    fs::path Path;
};

int Install(const fs::path& root, const char* version) {
    return Spawn({QVN_INSTALLER_PROGRAM, root.string(), version});
}

void BM_FreshRun(benchmark::State& state) {
    TScratch scratch;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path root = scratch.Path / std::to_string(n++);
        fs::create_directory(root);
        state.ResumeTiming();
        if (Install(root, "11") != 0) {
            state.SkipWithError("the fresh run failed");
            break;
        }
    }
}

void BM_SecondRun(benchmark::State& state) {
    TScratch scratch;
    const fs::path root = scratch.Path / "installed";
    fs::create_directory(root);
    if (Install(root, "11") != 0) {
        state.SkipWithError("the fresh run failed");
        return;
    }
    for (auto _ : state) {
        if (Install(root, "12") != 0) {
            state.SkipWithError("the second run failed");
            break;
        }
    }
}

void BM_CopyOfTheCreatedFolder(benchmark::State& state) {
    TScratch scratch;
    const fs::path root = scratch.Path / "installed";
    fs::create_directory(root);
    if (Install(root, "11") != 0) {
        state.SkipWithError("the fresh run failed");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        const fs::path copy = scratch.Path / ("copy" + std::to_string(n++));
        if (Spawn({"cp", "-a", root.string(), copy.string()}) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_FreshRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SecondRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyOfTheCreatedFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
