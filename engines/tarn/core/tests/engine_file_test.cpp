#include "engines/tarn/core/engine_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_os.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/core/tests/storage_test_support.h"

namespace tarn {
namespace {

using testing::ExpectEngineError;

class EngineFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tarn_ef_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        FDir = templ;
    }
    void TearDown() override {
        FileRegistries().CloseAllMemoryFiles();
        FileRegistries().CloseAllFiles();
        std::filesystem::remove_all(FDir);
    }
    std::string Name(const char* file) const { return FDir + "\\" + file; }
    std::string Path(const char* file) const { return FDir + "/" + file; }
    void WriteBytes(const char* file, const std::vector<uint8_t>& bytes) {
        std::ofstream(Path(file), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> ReadBytes(const char* file) {
        std::ifstream in(Path(file), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::vector<uint8_t> Pattern(size_t n) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) {
            v[i] = static_cast<uint8_t>((i * 7 + i / 300) & 0xFF);
        }
        return v;
    }

    // A new file of 2 MiB of the pattern (large enough to be mapped); d gets its bytes.
    static constexpr int64_t kMappableSize = int64_t{2} << 20;
    static int32_t CreateMappable(TPhysicalFile& f, std::vector<uint8_t>& d) {
        const int32_t h = f.CreateFile();
        d = Pattern(static_cast<size_t>(kMappableSize));
        if (h <= 0 || f.Write(h, d.data(), kMappableSize) != kMappableSize) {
            ADD_FAILURE() << "the file was not written";
        }
        return h;
    }

    // Asks the view of a file of the given size for every page but the last, three times
    // each: its reads are then dense enough for it to answer, and the last page is unseen.
    static void ReadDensely(TPhysicalFile& f, int64_t size) {
        uint8_t buf[64];
        for (int round = 0; round < 3; ++round) {
            for (int64_t at = 0; at + 4096 < size; at += 4096) {
                f.ReadMapped(at, buf, 64, size);
            }
        }
    }

    std::string FDir;
};

TEST_F(EngineFileTest, MemoryFileTruncatesGrowsAndSurvivesClose) {
    TEngineFile f;
    f.SetInMemory(true);
    f.SetFileName("Memory\\T1.dat");
    f.CreateFile();
    std::vector<uint8_t> data = Pattern(100);
    f.Write(data.data(), 100);
    EXPECT_EQ(f.GetSize(), 100);
    f.Seek(0, 10);
    f.Write(nullptr, 0);  // cut at 10
    EXPECT_EQ(f.GetSize(), 10);
    f.Seek(0, 20);
    uint8_t buf[16];
    EXPECT_EQ(f.Read(buf, 16, true), 0);
    // Growing across a 64 KB page boundary and reading back across it.
    std::vector<uint8_t> big = Pattern(70000);
    f.Seek(0, 0);
    f.Write(big.data(), 70000);
    f.Close();
    TEngineFile g;
    g.SetInMemory(true);
    g.SetFileName("memory\\t1.DAT");  // names are compared without regard to case
    g.Open();
    std::vector<uint8_t> back(70000);
    g.Seek(0, 0);
    EXPECT_EQ(g.Read(back.data(), 70000), 70000);
    EXPECT_EQ(back, big);
    g.Close();
    FileRegistries().CloseAllMemoryFiles();
    EXPECT_FALSE(FileRegistries().FileExists("Memory\\T1.dat", true));
    ExpectEngineError(TARN_OSENOENT, [&] { g.Open(); });
}

TEST_F(EngineFileTest, InProcessRegionLocks) {
    TMemoryFile m("x");
    EXPECT_TRUE(m.LockRegion(100, 100));
    EXPECT_FALSE(m.LockRegion(150, 100));
    EXPECT_FALSE(m.LockRegion(100, 1));
    EXPECT_FALSE(m.LockRegion(0, 101));
    EXPECT_TRUE(m.LockRegion(200, 100));
    EXPECT_TRUE(m.LockRegion(0, 100));
    EXPECT_FALSE(m.UnlockRegion(150, 100));
    EXPECT_TRUE(m.UnlockRegion(100, 5));  // the length is not compared
    EXPECT_TRUE(m.LockRegion(150, 50));
}

TEST_F(EngineFileTest, DiskRegistrySharesAndRefusesExclusive) {
    WriteBytes("a.dat", Pattern(10));
    TBaseFile* f1 = nullptr;
    TBaseFile* f2 = nullptr;
    bool ro = false;
    bool roa = false;
    EXPECT_EQ(FileRegistries().OpenFile(Name("a.dat"), false, false, false, false, ro, roa, f1), 1);
    EXPECT_EQ(FileRegistries().OpenFile(Name("A.DAT"), false, false, false, false, ro, roa, f2), 2);
    EXPECT_EQ(f1, f2);
    TBaseFile* f3 = nullptr;
    EXPECT_EQ(FileRegistries().OpenFile(Name("a.dat"), false, false, false, true, ro, roa, f3),
              -TARN_OSEACCES);
    EXPECT_EQ(FileRegistries().CreateFile(Name("a.dat"), false, false, false, f3), -TARN_OSEACCES);
    EXPECT_EQ(FileRegistries().RenameFile(Name("a.dat"), false, Name("b.dat")), -TARN_OSEACCES);
    EXPECT_EQ(FileRegistries().DeleteFile(Name("a.dat"), false), -TARN_OSEACCES);
    EXPECT_EQ(FileRegistries().CloseFile(f1, false, 7), -TARN_OSENOENT);
    EXPECT_EQ(FileRegistries().CloseFile(f1, false, 1), 0);
    EXPECT_EQ(FileRegistries().CloseFile(f2, false, 2), 0);
    // Closed: a new object, handles start at 1 again; exclusive now refuses a shared open.
    EXPECT_EQ(FileRegistries().OpenFile(Name("a.dat"), false, false, false, true, ro, roa, f1), 1);
    EXPECT_EQ(FileRegistries().OpenFile(Name("a.dat"), false, false, false, false, ro, roa, f2),
              -TARN_OSEACCES);
    EXPECT_EQ(FileRegistries().CloseFile(f1, false, 1), 0);
    EXPECT_EQ(FileRegistries().RenameFile(Name("a.dat"), false, Name("b.dat")), 0);
    EXPECT_TRUE(FileRegistries().FileExists(Name("b.dat"), false));
    EXPECT_EQ(FileRegistries().DeleteFile(Name("b.dat"), false), 0);
    EXPECT_FALSE(FileRegistries().FileExists(Name("b.dat"), false));
    EXPECT_EQ(FileRegistries().OpenFile(Name("b.dat"), false, false, false, false, ro, roa, f1),
              -TARN_OSENOENT);
    EXPECT_EQ(FileRegistries().OpenFile("Memory\\none", true, false, false, false, ro, roa, f1),
              -TARN_OSENOENT);
}

TEST_F(EngineFileTest, ExclusiveOpensAndRangeLocksConflictBetweenProcesses) {
    WriteBytes("p.dat", Pattern(10));
    TEngineFile f;
    f.SetFileName(Name("p.dat"));
    f.SetExclusive(true);
    f.Open();
    ASSERT_TRUE(f.LockRegion(true, 4294967295LL - 5, 1));
    pid_t pid = fork();
    if (pid == 0) {
        int code = 0;
        TEngineFile g;
        g.SetFileName(Name("p.dat"));
        try {
            g.Open();
            code = 1;  // should have been refused
        } catch (const ETarnEngineError& e) {
            if (e.ErrorCode() != TARN_OSEACCES) {
                code = 2;
            }
        }
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    f.Close();
    f.SetExclusive(false);
    f.Open();
    ASSERT_TRUE(f.LockRegion(true, 1000, 10));
    EXPECT_FALSE(f.LockRegion(true, 1005, 10));  // same process, overlapping
    pid = fork();
    if (pid == 0) {
        TEngineFile g;
        g.SetFileName(Name("p.dat"));
        g.Open();
        int code = 0;
        if (g.LockRegion(true, 1009, 1)) {
            code |= 1;  // overlaps the parent's range
        }
        if (!g.LockRegion(true, 1010, 5)) {
            code |= 2;  // next to it
        }
        _exit(code);
    }
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(f.LockRegion(false, 1000, 10));
    EXPECT_FALSE(f.LockRegion(false, 1000, 10));
}

TEST_F(EngineFileTest, ReadPastEndRaisesUnlessShortAllowed) {
    TEngineFile f;
    f.SetFileName(Name("r.dat"));
    f.CreateFile();
    std::vector<uint8_t> d = Pattern(20);
    f.Write(d.data(), 20);
    uint8_t buf[10];
    f.Seek(0, 20);
    ExpectEngineError(TARN_READERR, [&] { f.Read(buf, 10); });
    EXPECT_EQ(f.Read(buf, 10, true), 0);
    f.Close();
    ExpectEngineError(TARN_READERR, [&] { f.Read(buf, 1); });
    ExpectEngineError(TARN_WRITEERR, [&] { f.Write(buf, 1); });
    EXPECT_EQ(f.Seek(0, 5), 0);
    EXPECT_FALSE(f.LockRegion(true, 0, 1));
}

TEST_F(EngineFileTest, DiskFileOpenersShareOnePosition) {
    TPhysicalFile f(Name("p.dat"));
    int32_t h1 = f.CreateFile();
    int32_t h2 = f.OpenFile();
    ASSERT_GT(h1, 0);
    ASSERT_GT(h2, 0);
    std::vector<uint8_t> d = Pattern(100);
    EXPECT_EQ(f.Write(h1, d.data(), 100), 100);
    EXPECT_EQ(f.Seek(h2, 1, 0), 100);
    EXPECT_EQ(f.Seek(h1, 0, 10), 10);
    EXPECT_EQ(f.Seek(h1, 1, -20), 0);  // before the start: refused, position kept
    EXPECT_EQ(f.Seek(h2, 1, 0), 10);
    uint8_t buf[5];
    EXPECT_EQ(f.Read(h2, buf, 5), 5);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), std::vector<uint8_t>(d.begin() + 10, d.begin() + 15));
    EXPECT_EQ(f.Write(h1, nullptr, 0), 0);  // cuts at the position
    EXPECT_EQ(f.GetSize(), 15);
    EXPECT_EQ(f.Seek(h1, 1, 0), 15);  // the size query leaves the position at the end
    EXPECT_EQ(f.Seek(h1, 0, 40), 40);
    EXPECT_EQ(f.Read(h1, buf, 5), 0);
    EXPECT_EQ(f.Write(h2, "x", 1), 1);
    EXPECT_EQ(f.Seek(h2, 2, 0), 41);
    f.CloseFile(h1);
    f.CloseFile(h2);
    std::vector<uint8_t> onDisk = ReadBytes("p.dat");
    ASSERT_EQ(onDisk.size(), 41u);
    EXPECT_EQ(onDisk[39], 0);
    EXPECT_EQ(onDisk[40], 'x');
    int32_t h3 = f.OpenFile();
    EXPECT_EQ(f.Seek(h3, 1, 0), 0);  // a new open starts at the beginning
    f.CloseFile(h3);
}

// A positioned write is a seek and a write in one step, on disk and in memory: the same bytes,
// the same position after it, a position before the start refused (the write goes where the
// position was), and a count of 0 cutting at the offset.
TEST_F(EngineFileTest, WriteAtActsAsSeekThenWrite) {
    const std::vector<uint8_t> d = Pattern(64);
    struct TStep {
        int64_t Offset;
        int64_t Count;
    };
    const TStep steps[] = {{0, 64}, {10, 5}, {70, 3}, {-4, 6}, {30, 0}, {12, 2}};
    TPhysicalFile seekDisk(Name("s.dat")), atDisk(Name("a.dat"));
    TMemoryFile seekMemory("s"), atMemory("a");
    for (auto [seeking, at] : {std::pair<TBaseFile*, TBaseFile*>{&seekDisk, &atDisk},
                               std::pair<TBaseFile*, TBaseFile*>{&seekMemory, &atMemory}}) {
        const int32_t hs = seeking->CreateFile();
        const int32_t ha = at->CreateFile();
        ASSERT_GT(hs, 0);
        ASSERT_GT(ha, 0);
        for (const TStep& step : steps) {
            SCOPED_TRACE(::testing::Message() << "offset " << step.Offset << ", " << step.Count);
            seeking->Seek(hs, 0, step.Offset);
            EXPECT_EQ(at->WriteAt(ha, step.Offset, d.data(), step.Count),
                      seeking->Write(hs, d.data(), step.Count));
            EXPECT_EQ(at->Seek(ha, 1, 0), seeking->Seek(hs, 1, 0));
            ASSERT_EQ(at->GetSize(), seeking->GetSize());
        }
        std::vector<uint8_t> a(static_cast<size_t>(at->GetSize()));
        std::vector<uint8_t> b(a.size());
        at->Seek(ha, 0, 0);
        seeking->Seek(hs, 0, 0);
        EXPECT_EQ(at->Read(ha, a.data(), static_cast<int64_t>(a.size())),
                  seeking->Read(hs, b.data(), static_cast<int64_t>(b.size())));
        EXPECT_EQ(a, b);
        at->CloseFile(ha);
        seeking->CloseFile(hs);
    }
}

// A mapped read answers what the file holds now: while the view's reads are sparse, and for a
// page's first read, the read is left to a call; writes through the file show at once, a read
// past the view or the file falls back to the caller, and a cut drops the view so that no read
// ever touches bytes the file no longer has; a file that grew by a good part is mapped again.
TEST_F(EngineFileTest, MappedReadsFollowWritesCutsAndGrowth) {
    TPhysicalFile f(Name("m.dat"));
    std::vector<uint8_t> d;
    const int32_t h = CreateMappable(f, d);
    ASSERT_GT(h, 0);
    const int64_t size = kMappableSize;
    uint8_t buf[64];
    // The second read of the same pages is the first through the view.
    const auto mapped = [&](int64_t offset, int64_t count, int64_t hint) {
        f.ReadMapped(offset, buf, count, hint);
        return f.ReadMapped(offset, buf, count, hint);
    };
    EXPECT_FALSE(mapped(0, 64, 4096));                     // a small file is not mapped
    EXPECT_FALSE(mapped(4096, 64, size));                  // sparse reads go to calls
    ReadDensely(f, size);
    EXPECT_FALSE(f.ReadMapped(size - 64, buf, 64, size));  // first read of the page
    ASSERT_TRUE(f.ReadMapped(size - 64, buf, 64, size));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 64), std::vector<uint8_t>(d.end() - 64, d.end()));
    f.Seek(h, 0, 100);
    ASSERT_EQ(f.Write(h, "abc", 3), 3);
    ASSERT_TRUE(mapped(100, 3, size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
    EXPECT_FALSE(mapped(size - 32, 64, size));  // past the file's end
    f.Seek(h, 0, 1000);
    EXPECT_EQ(f.Write(h, nullptr, 0), 0);
    EXPECT_FALSE(mapped(size - 64, 64, size));  // the view went with the cut
    // Grown again past the old size by more than the view's step: mapped anew.
    std::vector<uint8_t> more = Pattern(static_cast<size_t>(2 * size));
    f.Seek(h, 0, 0);
    ASSERT_EQ(f.Write(h, more.data(), 2 * size), 2 * size);
    ReadDensely(f, 2 * size);
    ASSERT_TRUE(mapped(2 * size - 64, 64, 2 * size));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 64),
              std::vector<uint8_t>(more.end() - 64, more.end()));
    f.DropMapping();
    EXPECT_FALSE(mapped(10, 4, 2 * size));  // a new view starts sparse
    ReadDensely(f, 2 * size);
    ASSERT_TRUE(mapped(10, 4, 2 * size));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4),
              std::vector<uint8_t>(more.begin() + 10, more.begin() + 14));
    f.CloseFile(h);
    EXPECT_FALSE(mapped(10, 4, 2 * size));  // closed
}

// Small writes to a page written often go through the view; whichever way a write goes, the
// file holds exactly the bytes written, at once and after a close, and a write that reaches
// past the view's end (or a cut that drops the view) still lands whole.
TEST_F(EngineFileTest, WritesThroughTheViewLandInTheFile) {
    TPhysicalFile f(Name("w.dat"));
    std::vector<uint8_t> d;
    const int32_t h = CreateMappable(f, d);
    ASSERT_GT(h, 0);
    const int64_t size = kMappableSize;
    uint8_t buf[64];
    ReadDensely(f, size);
    ASSERT_TRUE(f.ReadMapped(4000, buf, 64, size));  // the view is there
    // A header-like range and a range across a page boundary, each written many times.
    for (int round = 0; round < 40; ++round) {
        for (const int64_t at : {int64_t{0}, int64_t{4096 - 10}}) {
            std::vector<uint8_t> v(100, static_cast<uint8_t>(round + at));
            f.Seek(h, 0, at);
            ASSERT_EQ(f.Write(h, v.data(), 100), 100);
            std::copy(v.begin(), v.end(), d.begin() + at);
        }
        ASSERT_EQ(ReadBytes("w.dat"), d) << "round " << round;
    }
    EXPECT_EQ(f.GetSize(), size);
    // Past the view's end: the write grows the file.
    std::vector<uint8_t> tail(300, 0x5A);
    for (int round = 0; round < 20; ++round) {
        f.Seek(h, 0, size - 100);
        ASSERT_EQ(f.Write(h, tail.data(), 300), 300);
    }
    d.resize(static_cast<size_t>(size + 200));
    std::fill(d.end() - 300, d.end(), 0x5A);
    ASSERT_EQ(ReadBytes("w.dat"), d);
    // A cut drops the view; writes after it, below and past the new end, land as written.
    f.Seek(h, 0, 8192);
    ASSERT_EQ(f.Write(h, nullptr, 0), 0);
    d.resize(8192);
    for (int round = 0; round < 20; ++round) {
        f.Seek(h, 0, 8000);
        ASSERT_EQ(f.Write(h, tail.data(), 300), 300);
    }
    d.resize(8300);
    std::fill(d.begin() + 8000, d.end(), 0x5A);
    f.CloseFile(h);
    EXPECT_EQ(ReadBytes("w.dat"), d);
}

TEST_F(EngineFileTest, MakeUniqueFileNameSkipsExistingCandidates) {
    std::string first;
    FileRegistries().MakeUniqueFileName(FDir, ".tmp", first, false);
    ASSERT_EQ(first.substr(first.size() - 5), "0.tmp");
    std::string osPath = first;
    for (char& c : osPath) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::ofstream(osPath) << "x";
    std::string second;
    FileRegistries().MakeUniqueFileName(FDir, ".tmp", second, false);
    EXPECT_EQ(second, first.substr(0, first.size() - 5) + "1.tmp");
}

TEST_F(EngineFileTest, FindFilesListsMemoryNamesWithAndWithoutExtension) {
    for (const char* n : {"Memory\\A1.dat", "Memory\\B2.dat", "Memory\\C3.idx"}) {
        TEngineFile f;
        f.SetInMemory(true);
        f.SetFileName(n);
        f.CreateFile();
    }
    TStringList names;
    FileRegistries().FindFiles(true, "Memory\\*.dat", names, true);
    EXPECT_EQ(names, (TStringList{"A1.dat", "B2.dat"}));
    FileRegistries().FindFiles(true, "Memory\\*.dat", names, false);
    EXPECT_EQ(names, (TStringList{"A1", "B2"}));
}

TEST_F(EngineFileTest, BackupAndRestorePlainAndCompressed) {
    for (uint8_t level : {0, 6}) {
        SCOPED_TRACE(static_cast<int>(level));
        std::vector<uint8_t> data = Pattern(65536);
        WriteBytes("s.dat", data);
        TEngineFile s;
        s.SetFileName(Name("s.dat"));
        s.Open();
        std::vector<uint16_t> reported;
        auto cb = [](void* ud, const std::string&, uint16_t pct) {
            static_cast<std::vector<uint16_t>*>(ud)->push_back(pct);
        };
        s.BackupTo(Name("s.bak"), level, 10, cb, &reported);
        std::vector<uint8_t> backup = ReadBytes("s.bak");
        if (level == 0) {
            EXPECT_EQ(backup, data);
        } else {
            ASSERT_GT(backup.size(), 21u);
            EXPECT_EQ(std::string(backup.begin(), backup.begin() + 16), CompressedCopyMarker());
            // Stored backups rely on the marker: the MD5 digest of "TARN_COMP".
            const std::vector<uint8_t> marker = {0x90, 0x1c, 0xf8, 0x43, 0x57, 0x69, 0x17, 0x36,
                                                 0x91, 0x93, 0xec, 0x84, 0xd7, 0x20, 0xf6, 0x89};
            EXPECT_EQ(std::vector<uint8_t>(backup.begin(), backup.begin() + 16), marker);
            EXPECT_EQ(backup[16], level);
            // One source read of 65,536 bytes gives one chunk, which ends the file.
            uint32_t len = backup[17] | (backup[18] << 8) | (backup[19] << 16) |
                           (static_cast<uint32_t>(backup[20]) << 24);
            EXPECT_EQ(backup.size(), 21u + len);
        }
        EXPECT_EQ(reported.front(), 0);
        EXPECT_EQ(reported.back(), 100);
        // Restoring into a longer file leaves exactly the backed-up bytes.
        std::vector<uint8_t> longer = Pattern(100000);
        s.Seek(0, 0);
        s.Write(longer.data(), 100000);
        s.RestoreFrom(Name("s.bak"), nullptr, 10, nullptr);
        s.Close();
        EXPECT_EQ(ReadBytes("s.dat"), data);
    }
}

TEST_F(EngineFileTest, LargerSourceGivesOneChunkPerPiece) {
    std::vector<uint8_t> data = Pattern(65537);
    WriteBytes("l.dat", data);
    TEngineFile s;
    s.SetFileName(Name("l.dat"));
    s.Open();
    s.BackupTo(Name("l.bak"), 1, 50, nullptr, nullptr);
    std::vector<uint8_t> backup = ReadBytes("l.bak");
    size_t at = 17;
    int chunks = 0;
    while (at + 4 <= backup.size()) {
        uint32_t len = GetU32(&backup[at]);
        at += 4 + len;
        ++chunks;
    }
    EXPECT_EQ(at, backup.size());
    EXPECT_EQ(chunks, 2);
    WriteBytes("l.dat", {});
    s.RestoreFrom(Name("l.bak"), nullptr, 50, nullptr);
    s.Close();
    EXPECT_EQ(ReadBytes("l.dat"), data);
}

TEST_F(EngineFileTest, RestoreIntoClosedFileReplacesIt) {
    std::vector<uint8_t> data = Pattern(1000);
    WriteBytes("c.dat", data);
    TEngineFile s;
    s.SetFileName(Name("c.dat"));
    s.Open();
    s.BackupTo(Name("c.bak"), 9, 1, nullptr, nullptr);
    s.Close();
    WriteBytes("c.dat", Pattern(5000));
    s.RestoreFrom(Name("c.bak"), nullptr, 1, nullptr);
    EXPECT_EQ(ReadBytes("c.dat"), data);
    size_t files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(FDir)) {
        ++files;
    }
    EXPECT_EQ(files, 2u);  // no temporary file left behind
}

TEST_F(EngineFileTest, EmbeddedCopiesReadAndSkipExactly) {
    for (uint8_t level : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(level));
        std::vector<uint8_t> a = Pattern(1000);
        std::vector<uint8_t> b = Pattern(70000);
        WriteBytes("a.src", a);
        WriteBytes("b.src", b);
        TEngineFile fa, fb, stream;
        fa.SetFileName(Name("a.src"));
        fb.SetFileName(Name("b.src"));
        stream.SetFileName(Name("stream.bin"));
        fa.Open();
        fb.Open();
        stream.CreateFile();
        fa.CopyToStream(stream, level, 5, nullptr, nullptr);
        int64_t afterA = stream.Seek(1, 0);
        fb.CopyToStream(stream, level, 5, nullptr, nullptr);
        stream.Write("END", 3);
        if (level == 0) {
            EXPECT_EQ(afterA, 1000);
        }
        stream.Seek(0, 0);
        stream.SkipInStream(stream, 1000);
        EXPECT_EQ(stream.Seek(1, 0), afterA);
        TEngineFile out;
        out.SetFileName(Name("b.out"));
        out.CreateFile();
        std::vector<uint8_t> junk = Pattern(90000);
        out.Write(junk.data(), 90000);
        out.CopyFromStream(stream, nullptr, 5, nullptr, 70000);
        char tail[3];
        stream.Read(tail, 3);
        EXPECT_EQ(std::string(tail, 3), "END");
        out.Close();
        EXPECT_EQ(ReadBytes("b.out"), b);  // cut to the copied length
        fa.Close();
        fb.Close();
        stream.Close();
    }
}

TEST_F(EngineFileTest, DamagedCompressedCopyGivesEngineError) {
    std::string marker = CompressedCopyMarker();
    std::vector<uint8_t> bad(marker.begin(), marker.end());
    bad.push_back(6);
    for (uint8_t c : {0xFF, 0xFF, 0xFF, 0x7F}) {
        bad.push_back(c);  // a chunk of 2 GB
    }
    WriteBytes("bad.bak", bad);
    std::vector<uint8_t> bad2(marker.begin(), marker.end());
    bad2.push_back(6);
    for (uint8_t c : {10, 0, 0, 0}) {
        bad2.push_back(c);
    }
    for (int i = 0; i < 10; ++i) {
        bad2.push_back(0xAB);  // not a zlib stream
    }
    WriteBytes("bad2.bak", bad2);
    TEngineFile t;
    t.SetFileName(Name("t.dat"));
    t.CreateFile();
    ExpectEngineError(TARN_FILECORRUPT,
                      [&] { t.RestoreFrom(Name("bad.bak"), nullptr, 1, nullptr); });
    ExpectEngineError(TARN_UNCOMPRESS,
                      [&] { t.RestoreFrom(Name("bad2.bak"), nullptr, 1, nullptr); });
    // The backup was closed on the way out: it can be opened exclusively again.
    TEngineFile b;
    b.SetFileName(Name("bad2.bak"));
    b.SetExclusive(true);
    b.Open();
}

}  // namespace
}  // namespace tarn
