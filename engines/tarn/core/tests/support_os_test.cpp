#include "engines/tarn/core/support_os.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/core/support_paths.h"

namespace tarn {
namespace {

class SupportOSTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tarn_os_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        FDir = templ;
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    // An engine name with "\" delimiters.
    std::string Name(const char* file) const { return FDir + "\\" + file; }

    std::string FDir;
};

TEST_F(SupportOSTest, ReadsWritesSeeksAndTruncates) {
    TOSFile f = CreateOSFile(Name("a.dat"), false, false);
    ASSERT_NE(f, kInvalidOSFile);
    EXPECT_EQ(WriteOSFile(f, "hello world", 11), 11);
    EXPECT_EQ(SeekOSFile(f, TSeekOrigin::Begin, 5), 5);
    EXPECT_TRUE(TruncateOSFile(f));
    EXPECT_EQ(SeekOSFile(f, TSeekOrigin::End, 0), 5);
    EXPECT_EQ(SeekOSFile(f, TSeekOrigin::Begin, 0), 0);
    char buf[16] = {};
    EXPECT_EQ(ReadOSFile(f, buf, 16), 5);
    EXPECT_EQ(std::string(buf), "hello");
    EXPECT_TRUE(FlushOSFile(f));
    EXPECT_TRUE(CloseOSFile(f));
    EXPECT_EQ(FileReadOnlyState(Name("a.dat")), 0);
    EXPECT_TRUE(FileExistsByAge(Name("a.dat")));
    EXPECT_FALSE(FileExistsByAge(FDir));  // a directory
    errno = 0;
    EXPECT_EQ(FileReadOnlyState(Name("missing.dat")), 255);
    EXPECT_EQ(LastOSErrorToEngineError(), TARN_OSENOENT);
    EXPECT_EQ(OpenOSFile(Name("missing.dat"), true, false, false, false), kInvalidOSFile);
    EXPECT_EQ(LastOSErrorToEngineError(), TARN_OSENOENT);
}

// Long writes go in one call over the file's pages and in page-sized pieces past its end:
// whatever the start and length (inside, across the end, past it with a hole), the file holds
// exactly the bytes written and nothing moves around them.
TEST_F(SupportOSTest, WritesAtOffsetsLandWholeAcrossPageBoundaries) {
    TOSFile f = CreateOSFile(Name("w.dat"), false, false);
    ASSERT_NE(f, kInvalidOSFile);
    std::vector<uint8_t> file(40000, 0xEE);
    ASSERT_EQ(WriteOSFileAt(f, file.data(), static_cast<int64_t>(file.size()), 0), 40000);
    const std::pair<int64_t, int64_t> cases[] = {{0, 4096},      {1, 4095},    {4095, 2},
                                                 {100, 9000},    {8192, 8192}, {3000, 20000},
                                                 {25000, 15000}, {39000, 3000},
                                                 {41000, 9000},  {60000, 5000}, {0, 65000}};
    uint8_t value = 0;
    for (const auto& [offset, count] : cases) {
        SCOPED_TRACE(offset);
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        for (auto& b : bytes) {
            b = value++;
        }
        ASSERT_EQ(WriteOSFileAt(f, bytes.data(), count, offset), count);
        if (file.size() < static_cast<size_t>(offset + count)) {
            file.resize(static_cast<size_t>(offset + count));
        }
        std::copy(bytes.begin(), bytes.end(), file.begin() + offset);
        std::vector<uint8_t> back(file.size() + 10);
        ASSERT_EQ(ReadOSFileAt(f, back.data(), static_cast<int64_t>(back.size()), 0),
                  static_cast<int64_t>(file.size()));
        back.resize(file.size());
        ASSERT_EQ(back, file);
    }
    EXPECT_TRUE(CloseOSFile(f));
}

TEST_F(SupportOSTest, ShareModesConflict) {
    TOSFile f = CreateOSFile(Name("b.dat"), false, false);
    ASSERT_NE(f, kInvalidOSFile);
    EXPECT_EQ(WriteOSFile(f, "keep", 4), 4);
    // Created files are not shared: another open fails.
    EXPECT_EQ(OpenOSFile(Name("b.dat"), true, false, false, false), kInvalidOSFile);
    EXPECT_EQ(LastOSErrorToEngineError(), TARN_OSEACCES);
    CloseOSFile(f);

    TOSFile shared1 = OpenOSFile(Name("b.dat"), false, false, false, false);
    TOSFile shared2 = OpenOSFile(Name("b.dat"), true, false, false, false);
    ASSERT_NE(shared1, kInvalidOSFile);
    ASSERT_NE(shared2, kInvalidOSFile);
    EXPECT_EQ(OpenOSFile(Name("b.dat"), false, true, false, false), kInvalidOSFile);
    // Creating over a file that is open elsewhere fails and leaves its contents.
    EXPECT_EQ(CreateOSFile(Name("b.dat"), false, false), kInvalidOSFile);
    char buf[8] = {};
    EXPECT_EQ(ReadOSFile(shared2, buf, 8), 4);
    CloseOSFile(shared1);
    CloseOSFile(shared2);
    TOSFile exclusive = OpenOSFile(Name("b.dat"), true, true, false, false);
    EXPECT_NE(exclusive, kInvalidOSFile);
    EXPECT_EQ(OpenOSFile(Name("b.dat"), true, false, false, false), kInvalidOSFile);
    CloseOSFile(exclusive);
}

TEST_F(SupportOSTest, RegionLocksAreExclusiveAndNonRecursive) {
    // Opened shared, so that the other process below gets in and meets the region lock itself.
    ASSERT_TRUE(CloseOSFile(CreateOSFile(Name("c.lck"), false, false)));
    TOSFile f = OpenOSFile(Name("c.lck"), false, false, false, false);
    ASSERT_NE(f, kInvalidOSFile);
    const int64_t top = 0xFFFFFFFFll - 65535;
    EXPECT_TRUE(LockOSFileRegion(f, 10, top));
    EXPECT_FALSE(LockOSFileRegion(f, 1, top + 9));  // same handle, overlapping byte
    EXPECT_TRUE(LockOSFileRegion(f, 1, top + 10));
    EXPECT_FALSE(UnlockOSFileRegion(f, 5, top + 8));  // reaches past the range holding it
    // Another process cannot take a held byte, but takes a free one beside it.
    pid_t pid = fork();
    if (pid == 0) {
        TOSFile g = OpenOSFile(Name("c.lck"), false, false, false, false);
        if (g == kInvalidOSFile) {
            _exit(2);
        }
        if (LockOSFileRegion(g, 1, top + 3)) {
            _exit(3);
        }
        _exit(LockOSFileRegion(g, 1, top + 11) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: open refused, 3: held byte taken, 4: free byte refused";
    EXPECT_TRUE(UnlockOSFileRegion(f, 10, top));
    EXPECT_TRUE(LockOSFileRegion(f, 1, top + 9));
    EXPECT_TRUE(LockOSFileRegion(f, 1, 0x7FFFFFFFFFFFFFFFll));
    CloseOSFile(f);
}

TEST_F(SupportOSTest, RegionsReleasedTogetherLeaveTheOthersHeld) {
    ASSERT_TRUE(CloseOSFile(CreateOSFile(Name("d.lck"), false, false)));
    TOSFile f = OpenOSFile(Name("d.lck"), false, false, false, false);
    ASSERT_NE(f, kInvalidOSFile);
    const int64_t base = 1000;
    // Ranges on both sides of a held one: none may overlap it.
    EXPECT_TRUE(LockOSFileRegion(f, 10, base + 20));
    EXPECT_FALSE(LockOSFileRegion(f, 2, base + 19));
    EXPECT_FALSE(LockOSFileRegion(f, 1, base + 29));
    EXPECT_TRUE(LockOSFileRegion(f, 1, base + 19));
    EXPECT_TRUE(LockOSFileRegion(f, 1, base + 30));
    // Runs of neighbours, a gap, and byte 6 kept between 5 and 7.
    for (int64_t b : {1, 2, 3, 5, 6, 7, 8}) {
        ASSERT_TRUE(LockOSFileRegion(f, 1, base + b));
    }
    std::vector<TFileRegion> release;
    for (int64_t b : {8, 1, 3, 2, 5, 7}) {
        release.push_back({base + b, 1});
    }
    release.push_back({base + 20, 10});
    release.push_back({base + 40, 1});  // never taken: reported, the others still go
    EXPECT_FALSE(UnlockOSFileRegions(f, release));
    EXPECT_FALSE(LockOSFileRegion(f, 1, base + 6));
    EXPECT_FALSE(LockOSFileRegion(f, 1, base + 19));
    EXPECT_FALSE(LockOSFileRegion(f, 1, base + 30));
    // Another process finds exactly the released bytes free.
    pid_t pid = fork();
    if (pid == 0) {
        TOSFile g = OpenOSFile(Name("d.lck"), false, false, false, false);
        bool right = g != kInvalidOSFile;
        for (int64_t b : {1, 2, 3, 4, 5, 7, 8, 20, 25, 29}) {
            right = right && LockOSFileRegion(g, 1, base + b);
        }
        for (int64_t b : {6, 19, 30}) {
            right = right && !LockOSFileRegion(g, 1, base + b);
        }
        _exit(right ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int64_t b : {1, 2, 3, 5, 7, 8, 20}) {
        EXPECT_TRUE(LockOSFileRegion(f, 1, base + b)) << b;
    }
    EXPECT_TRUE(UnlockOSFileRegions(f, {}));
    CloseOSFile(f);
}

TEST_F(SupportOSTest, RangesTakenSideBySideAreReleasedAsOne) {
    ASSERT_TRUE(CloseOSFile(CreateOSFile(Name("j.lck"), false, false)));
    TOSFile f = OpenOSFile(Name("j.lck"), false, false, false, false);
    TOSFile g = OpenOSFile(Name("j.lck"), false, false, false, false);
    ASSERT_NE(f, kInvalidOSFile);
    ASSERT_NE(g, kInvalidOSFile);
    const int64_t base = 7000;
    // Byte 2 fills the gap between 1 and 3; 4..5 joins them from above.
    for (int64_t b : {3, 1, 2}) {
        ASSERT_TRUE(LockOSFileRegion(f, 1, base + b));
    }
    ASSERT_TRUE(LockOSFileRegion(f, 2, base + 4));
    EXPECT_FALSE(LockOSFileRegion(f, 1, base + 5));
    EXPECT_FALSE(UnlockOSFileRegion(f, 6, base + 0));  // byte 0 was never held
    EXPECT_FALSE(LockOSFileRegion(g, 1, base + 1));    // so nothing went
    EXPECT_TRUE(UnlockOSFileRegion(f, 3, base + 2));   // across three takes
    EXPECT_FALSE(UnlockOSFileRegion(f, 2, base + 1));
    EXPECT_TRUE(LockOSFileRegion(g, 1, base + 3));
    EXPECT_FALSE(LockOSFileRegion(g, 1, base + 5));
    EXPECT_TRUE(UnlockOSFileRegions(f, {{base + 5, 1}, {base + 1, 1}}));
    EXPECT_TRUE(UnlockOSFileRegion(g, 1, base + 3));
    EXPECT_TRUE(LockOSFileRegion(g, 6, base));
    CloseOSFile(g);
    CloseOSFile(f);
}

TEST_F(SupportOSTest, ARangeTakenInOneCallIsReleasedPartByPart) {
    ASSERT_TRUE(CloseOSFile(CreateOSFile(Name("r.lck"), false, false)));
    TOSFile f = OpenOSFile(Name("r.lck"), false, false, false, false);
    ASSERT_NE(f, kInvalidOSFile);
    const int64_t base = 5000;
    ASSERT_TRUE(LockOSFileRegion(f, 10, base));  // bytes 0..9
    ASSERT_TRUE(LockOSFileRegion(f, 1, base + 10));
    EXPECT_TRUE(UnlockOSFileRegion(f, 1, base + 9));
    EXPECT_FALSE(UnlockOSFileRegion(f, 1, base + 9));  // already gone
    // Byte 9 is gone: a release with a byte not held fails and leaves byte 8 held.
    EXPECT_FALSE(UnlockOSFileRegion(f, 2, base + 8));
    EXPECT_FALSE(UnlockOSFileRegions(f, {{base + 2, 1}, {base + 3, 2}, {base + 4, 1}}));
    EXPECT_TRUE(UnlockOSFileRegions(f, {{base + 0, 1}, {base + 6, 2}}));
    EXPECT_FALSE(LockOSFileRegion(f, 1, base + 5));  // still held here
    // Another process finds exactly the released bytes free.
    pid_t pid = fork();
    if (pid == 0) {
        TOSFile g = OpenOSFile(Name("r.lck"), false, false, false, false);
        bool right = g != kInvalidOSFile;
        for (int64_t b : {0, 2, 3, 4, 6, 7, 9}) {
            right = right && LockOSFileRegion(g, 1, base + b);
        }
        for (int64_t b : {1, 5, 8, 10}) {
            right = right && !LockOSFileRegion(g, 1, base + b);
        }
        _exit(right ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(UnlockOSFileRegions(f, {{base + 1, 1}, {base + 5, 1}, {base + 8, 1}}));
    EXPECT_TRUE(UnlockOSFileRegion(f, 1, base + 10));
    EXPECT_TRUE(LockOSFileRegion(f, 11, base));
    CloseOSFile(f);
}

TEST_F(SupportOSTest, RegionListsFollowTheirHandles) {
    ASSERT_TRUE(CloseOSFile(CreateOSFile(Name("e.lck"), false, false)));
    ASSERT_TRUE(CloseOSFile(CreateOSFile(Name("f.lck"), false, false)));
    TOSFile f = OpenOSFile(Name("e.lck"), false, false, false, false);
    TOSFile g = OpenOSFile(Name("f.lck"), false, false, false, false);
    ASSERT_NE(f, kInvalidOSFile);
    ASSERT_NE(g, kInvalidOSFile);
    // Calls alternating between handles, ranges out of order on each.
    for (int64_t b : {50, 10, 30, 20, 40}) {
        ASSERT_TRUE(LockOSFileRegion(f, 5, b));
        ASSERT_TRUE(LockOSFileRegion(g, 5, b + 2));
    }
    EXPECT_FALSE(LockOSFileRegion(f, 1, 34));
    EXPECT_FALSE(LockOSFileRegion(g, 1, 36));
    // Below the lowest held range: up to it, not into it.
    EXPECT_FALSE(LockOSFileRegion(f, 4, 7));
    EXPECT_TRUE(LockOSFileRegion(f, 3, 7));
    EXPECT_TRUE(LockOSFileRegion(f, 5, 35));
    EXPECT_TRUE(UnlockOSFileRegion(f, 5, 30));
    EXPECT_FALSE(UnlockOSFileRegion(g, 5, 30));
    EXPECT_TRUE(UnlockOSFileRegion(g, 5, 32));
    EXPECT_FALSE(UnlockOSFileRegion(f, 5, 30));
    EXPECT_TRUE(LockOSFileRegion(f, 2, 33));
    // A handle number used again after a close starts with nothing held.
    CloseOSFile(f);
    TOSFile h = OpenOSFile(Name("e.lck"), false, false, false, false);
    ASSERT_NE(h, kInvalidOSFile);
    EXPECT_FALSE(UnlockOSFileRegion(h, 5, 10));  // the closed handle's ranges are gone
    EXPECT_TRUE(LockOSFileRegion(h, 60, 0));
    CloseOSFile(h);
    CloseOSFile(g);
}

TEST_F(SupportOSTest, RenameRefusesExistingTargetAndDeletes) {
    CloseOSFile(CreateOSFile(Name("d1"), false, false));
    CloseOSFile(CreateOSFile(Name("d2"), false, false));
    EXPECT_FALSE(RenameOSFile(Name("d1"), Name("d2")));
    EXPECT_EQ(LastOSErrorToEngineError(), TARN_OSEACCES);
    EXPECT_TRUE(RenameOSFile(Name("d1"), Name("d3")));
    EXPECT_TRUE(DeleteOSFile(Name("d3")));
    EXPECT_FALSE(DeleteOSFile(Name("d3")));
    std::vector<std::string> list;
    ListFiles(list, Name("*"), false);
    EXPECT_EQ(list, std::vector<std::string>{"d2"});
}

// A view unmapped and mapped again may be the one kept aside: it must show the bytes of the
// file that has the name now, written before or after, also once the file was deleted and made
// again or replaced under its name.
TEST_F(SupportOSTest, HeadViewsShowTheFileUnderTheirName) {
    auto make = [&](const char* file, uint32_t value) {
        TOSFile f = CreateOSFile(Name(file), false, false);
        ASSERT_NE(f, kInvalidOSFile);
        std::vector<uint8_t> bytes(512, 0);
        std::memcpy(bytes.data(), &value, 4);
        EXPECT_EQ(WriteOSFileAt(f, bytes.data(), 512, 0), 512);
        CloseOSFile(f);
    };
    auto put = [&](uint32_t value) {
        TOSFile f = OpenOSFile(Name("a.dat"), false, false, false, false);
        ASSERT_NE(f, kInvalidOSFile);
        EXPECT_EQ(WriteOSFileAt(f, &value, 4, 0), 4);
        CloseOSFile(f);
    };
    TFileHeadView view;
    make("a.dat", 1);
    ASSERT_TRUE(view.Map(Name("a.dat"), 512));
    EXPECT_EQ(view.LoadU32(0), 1u);
    put(2);
    EXPECT_EQ(view.LoadU32(0), 2u);
    view.Unmap();
    put(3);
    ASSERT_TRUE(view.Map(Name("a.dat"), 512));
    EXPECT_EQ(view.LoadU32(0), 3u);
    view.Unmap();
    ASSERT_TRUE(DeleteOSFile(Name("a.dat")));
    make("a.dat", 7);
    ASSERT_TRUE(view.Map(Name("a.dat"), 512));
    EXPECT_EQ(view.LoadU32(0), 7u);
    view.Unmap();
    make("b.dat", 9);
    ASSERT_EQ(::rename(ToOSPath(Name("b.dat")).c_str(), ToOSPath(Name("a.dat")).c_str()), 0);
    ASSERT_TRUE(view.Map(Name("a.dat"), 512));
    EXPECT_EQ(view.LoadU32(0), 9u);
    // Two views of one file at once, and a view longer than the file.
    TFileHeadView second;
    ASSERT_TRUE(second.Map(Name("a.dat"), 512));
    EXPECT_EQ(second.LoadU32(0), 9u);
    view.Unmap();
    EXPECT_FALSE(second.Map(Name("a.dat"), 4096));
    EXPECT_FALSE(second.Mapped());
}

TEST(SupportOSEventsTest, ManualResetEventsWaitAndTimeOut) {
    std::unique_ptr<TEvent> event;
    ASSERT_TRUE(CreateTimerEvent(event));
    EXPECT_EQ(WaitForEvent(event.get(), 10), kWaitTimedOut);
    std::thread t([&] { SignalEvent(event.get()); });
    EXPECT_EQ(WaitForEvent(event.get(), kInfinite), kWaitSignalled);
    t.join();
    EXPECT_EQ(WaitForEvent(event.get(), 0), kWaitSignalled);  // stays signalled
    ClearEvent(event.get());
    EXPECT_EQ(WaitForEvent(event.get(), 0), kWaitTimedOut);
    EXPECT_TRUE(CloseAndClearHandle(event));
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(WaitForEvent(nullptr, 0), kWaitFailed);
    std::unique_ptr<TCriticalSection> cs;
    ASSERT_TRUE(AllocCriticalSection(cs));
    EXPECT_TRUE(EnterSection(cs.get()));
    EXPECT_TRUE(EnterSection(cs.get()));  // recursive
    EXPECT_TRUE(LeaveSection(cs.get()));
    EXPECT_TRUE(LeaveSection(cs.get()));
    EXPECT_TRUE(FreeCriticalSection(cs));
    EXPECT_EQ(cs, nullptr);
    EXPECT_GT(OSVersionNumber(), 10000);
    EXPECT_EQ(CurrentProcessID(), static_cast<uint32_t>(getpid()));
}

TEST(SupportBcdTest, CurrencyRoundTrips) {
    platform::TBcd b = CurrToBcdScaled(2, 123456);  // 12.3456 -> 12.35
    EXPECT_EQ(b.Precision, 32);
    EXPECT_EQ(b.Places(), 2);
    EXPECT_EQ(BcdToCurrency(b), 123500);
    EXPECT_EQ(BcdToCurrency(platform::TBcd{}), 0);
    EXPECT_EQ(BcdToCurrency(CurrToBcdScaled(4, -5)), -5);
}

}  // namespace
}  // namespace tarn
