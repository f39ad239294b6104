// The configuration's information tables and store copies beside their references (same
// process, same run).
//
// Users at 1,000, 4,000 and 10,000: `rows` users added in one configuration update (the file
// written once) and the Users table read whole (the fill produces every row with its CREATE and
// DROP texts and its password stamp), beside SQLite filling an in-memory table of the same columns by one prepared INSERT per
// row in one transaction and reading it back with SELECT *; then the table read again, nothing
// changed in between (reread_ms). The comparison is table_ms (and table_cpu_ms): ours, the first
// SELECT, which fills the information table and reads it; SQLite, its fill and its read. Our
// fill_ms is the users' configuration update, which SQLite has no counterpart for. Both sides read
// each value in its own type: the texts as texts, the password stamp as its number (SQLite holds it
// as an integer), so neither formats a date. Both read a text where it lies, without copying it:
// SQLite's column bytes, ours the value's characters in place (a CLOB's from its loaded bytes).
// Both check the row count and the values' length (a stamp counts 8).
// A configuration holds at most 4,096 users: at 10,000 the update adds 4,094 (the file holds
// those) and the other 5,906 are put straight into the in-memory Users list past its limit, so
// fill_ms covers the update alone while the table's fill and read go over all 10,002.
//
// Copy: COPY FILE of a `megabytes` file inside one local store beside `cp` of the same file in
// the same folder, the page cache warm for both (the source is read once before each side).
// Both sides check the target's size.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/sessions/wdb_config_manager.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sessions/wdb_mixed_session_manager.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The thread's CPU time in milliseconds (the machine is shared: wall times wait on others).
double CpuMillis() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::unique_ptr<TWDBMixedSessionManager> Admin(TWDBEngineManager& engine,
                                               const std::string& folder) {
    auto session = std::make_unique<TWDBMixedSessionManager>(engine, true);
    session->Settings().SetConfigPath(platform::text::U16(folder));
    session->Connect(u"bench:1", u"Bench", u"");
    session->Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
    return session;
}

// A text's length in characters, read in place; 8 for a stamp read as its number, 0 for NULL.
int64_t ValueLength(const TWDBRowValue& value) {
    if (value.IsNull()) {
        return 0;
    }
    if (value.DataType() == TWDBDataType::Timestamp) {
        return value.GetAsTimestamp() != 0 ? 8 : 0;
    }
    int32_t count = 0;
    if (value.CharSet() == kCharSetUnicode) {
        const char16_t* data = nullptr;
        value.GetWideCharData(data, count);
    } else {
        const char* data = nullptr;
        value.GetAnsiCharData(data, count);
    }
    return count;
}

// As ValueLength for SQLite's column c of the current row.
int64_t ColumnLength(sqlite3_stmt* statement, int c) {
    switch (sqlite3_column_type(statement, c)) {
        case SQLITE_NULL:
            return 0;
        case SQLITE_INTEGER:
            return sqlite3_column_int64(statement, c) != 0 ? 8 : 0;
        default:
            return sqlite3_column_bytes(statement, c);
    }
}

void BM_OursUsers(benchmark::State& state) {
    const int64_t rows = state.range(0);
    double fill = 0;
    double read = 0;
    double reread = 0;
    double readCpu = 0;
    double rereadCpu = 0;
    for (auto _ : state) {
        testing::TempFolder folder;
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        auto session = Admin(*engine, folder.Path());
        TWDBConfig& config = session->Config();
        const Clock::time_point start = Clock::now();
        // As many as the configuration holds (with System and Administrator) through the update;
        // the rest join the in-memory list past its limit, never written (see the header).
        const int64_t held = std::min<int64_t>(rows, TWDBUsers::kMaxUsers - 2);
        auto newUser = [&](int64_t i) {
            std::unique_ptr<TWDBConfigObject> item = config.Users().NewItem();
            auto& user = static_cast<TWDBUser&>(*item);
            user.SetName(u"User" + platform::text::U16(std::to_string(i)));
            user.SetPassword(u"secret");
            user.SetLockSlot(static_cast<int32_t>(i + 3));
            return item;
        };
        session->ConfigManager()->BeginUpdate();
        for (int64_t i = 0; i < held; ++i) {
            config.Users().Add(newUser(i));
        }
        session->ConfigManager()->EndUpdate();
        fill = Millis(start);
        for (int64_t i = held; i < rows; ++i) {
            config.Users().AddReference(*newUser(i).release());  // the list frees it
        }
        const Clock::time_point second = Clock::now();
        const double secondCpu = CpuMillis();
        TWDBBaseTableManager& users =
            session->ConfigurationDatabase()->OpenBaseTableManager(u"", u"Users", false);
        users.Synchronize(true);
        int64_t count = 0;
        int64_t length = 0;
        TWDBRowsetNavigator& navigator = users.RowNavigator();
        bool restart = false;
        for (bool found = navigator.FirstRow(restart); found; found = navigator.NextRow(restart)) {
            for (int32_t c = 1; c < navigator.CurrentValues().Count(); ++c) {
                length += ValueLength(navigator.CurrentValues().RowValue(c));
            }
            ++count;
        }
        read = Millis(second);
        readCpu = CpuMillis() - secondCpu;
        if (count != rows + 2 || length == 0) {  // with System and Administrator
            state.SkipWithError("wrong answer");
        }
        // Read again, nothing changed in between.
        const Clock::time_point third = Clock::now();
        const double thirdCpu = CpuMillis();
        users.Synchronize(true);
        int64_t again = 0;
        for (bool found = navigator.FirstRow(restart); found; found = navigator.NextRow(restart)) {
            for (int32_t c = 1; c < navigator.CurrentValues().Count(); ++c) {
                again += ValueLength(navigator.CurrentValues().RowValue(c));
            }
        }
        reread = Millis(third);
        rereadCpu = CpuMillis() - thirdCpu;
        if (again != length) {
            state.SkipWithError("wrong answer");
        }
        session.reset();
    }
    state.counters["fill_ms"] = fill;
    state.counters["read_ms"] = read;
    state.counters["reread_ms"] = reread;
    state.counters["read_cpu_ms"] = readCpu;
    state.counters["reread_cpu_ms"] = rereadCpu;
    // The first SELECT fills the information table and reads it.
    state.counters["table_ms"] = read;
    state.counters["table_cpu_ms"] = readCpu;
}

void BM_SQLiteUsers(benchmark::State& state) {
    const int64_t rows = state.range(0);
    double fill = 0;
    double fillCpu = 0;
    double read = 0;
    double reread = 0;
    double readCpu = 0;
    double rereadCpu = 0;
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db,
                     "CREATE TABLE Users(Name VARCHAR(40) COLLATE NOCASE, Password VARCHAR(40), "
                     "PasswordLastChanged TIMESTAMP, Description TEXT, Attributes TEXT, "
                     "CreateSQL TEXT, DropSQL TEXT); CREATE INDEX UsersName ON Users(Name)",
                     nullptr, nullptr, nullptr);
        const Clock::time_point start = Clock::now();
        const double startCpu = CpuMillis();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        // Setting a password stamps PasswordLastChanged on our side, so every row here carries
        // such a stamp too, as the number ours holds (milliseconds): both sides read the same
        // columns with values in them.
        sqlite3_prepare_v2(db, "INSERT INTO Users(Name, Password, PasswordLastChanged, CreateSQL, "
                               "DropSQL) VALUES(?, ?, 63931748700250, ?, ?)",
                           -1, &insert, nullptr);
        for (int64_t i = 0; i < rows + 2; ++i) {
            const std::string name = "User" + std::to_string(i);
            const std::string create = "CREATE USER \"" + name + "\"\r\nPASSWORD 'secret'";
            const std::string drop = "DROP USER \"" + name + "\"";
            sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, "secret", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, create.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, drop.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        fill = Millis(start);
        fillCpu = CpuMillis() - startCpu;
        const Clock::time_point second = Clock::now();
        const double secondCpu = CpuMillis();
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM Users", -1, &select, nullptr);
        int64_t count = 0;
        int64_t length = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(select); ++c) {
                length += ColumnLength(select, c);
            }
            ++count;
        }
        sqlite3_finalize(select);
        read = Millis(second);
        readCpu = CpuMillis() - secondCpu;
        if (count != rows + 2 || length == 0) {
            state.SkipWithError("wrong answer");
        }
        const Clock::time_point third = Clock::now();
        const double thirdCpu = CpuMillis();
        sqlite3_prepare_v2(db, "SELECT * FROM Users", -1, &select, nullptr);
        int64_t again = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(select); ++c) {
                again += ColumnLength(select, c);
            }
        }
        sqlite3_finalize(select);
        reread = Millis(third);
        rereadCpu = CpuMillis() - thirdCpu;
        if (again != length) {
            state.SkipWithError("wrong answer");
        }
        sqlite3_close(db);
    }
    state.counters["fill_ms"] = fill;
    state.counters["read_ms"] = read;
    state.counters["reread_ms"] = reread;
    state.counters["read_cpu_ms"] = readCpu;
    state.counters["reread_cpu_ms"] = rereadCpu;
    // What our first SELECT does: the table filled, then read.
    state.counters["table_ms"] = fill + read;
    state.counters["table_cpu_ms"] = fillCpu + readCpu;
}

// A source file of the given size in folder/Store, read once so the page cache holds it.
std::string MakeSource(const std::string& folder, int64_t megabytes) {
    std::filesystem::create_directories(folder + "/Store");
    const std::string path = folder + "/Store/source.bin";
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i * 31);
    }
    for (int64_t i = 0; i < megabytes; ++i) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return path;
}

void WarmUp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
}

void BM_OursCopyFile(benchmark::State& state) {
    const int64_t megabytes = state.range(0);
    testing::TempFolder folder;
    const std::string source = MakeSource(folder.Path(), megabytes);
    auto engine = TWDBEngineManager::New<TWDBEngineManager>();
    auto session = Admin(*engine, folder.Path());
    TWDBStore& store = session->Statements().BeginCreateStore(u"Store");
    store.SetStoreType(kStoreTypeLocal);
    store.SetPath(u"Store");
    session->Statements().EndCreate(store);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(folder.Path() + "/Store/target.bin");
        WarmUp(source);
        state.ResumeTiming();
        session->Statements().CopyStoreFile(u"Store", u"source.bin", u"", u"target.bin");
        if (std::filesystem::file_size(folder.Path() + "/Store/target.bin") !=
            static_cast<uintmax_t>(megabytes) << 20) {
            state.SkipWithError("wrong answer");
        }
    }
    session.reset();
}

void BM_CpCopyFile(benchmark::State& state) {
    const int64_t megabytes = state.range(0);
    testing::TempFolder folder;
    const std::string source = MakeSource(folder.Path(), megabytes);
    const std::string target = folder.Path() + "/Store/target.bin";
    const std::string command = "cp '" + source + "' '" + target + "'";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(target);
        WarmUp(source);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0 ||
            std::filesystem::file_size(target) != static_cast<uintmax_t>(megabytes) << 20) {
            state.SkipWithError("wrong answer");
        }
    }
}

BENCHMARK(BM_OursUsers)->Arg(1000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_SQLiteUsers)->Arg(1000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_OursCopyFile)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_CpCopyFile)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(3);

}  // namespace
}  // namespace wrendb
