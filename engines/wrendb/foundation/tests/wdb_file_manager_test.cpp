#include "engines/wrendb/foundation/wdb_file_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <vector>

#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_memory_file.h"
#include "engines/wrendb/foundation/wdb_os_file.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_strings_list.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::TempFolder;
using platform::text::U16;
using platform::text::U8;

// Runs check in a child process; true when it returned true there.
bool InChild(const std::function<bool()>& check) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = false;
        try {
            ok = check();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// True when another process cannot lock the byte at offset of the named file.
bool HeldInAnotherProcess(const std::u16string& name, int64_t offset) {
    return !InChild([&] {
        TWDBOSFileManager other(nullptr);
        auto s = other.OpenFile(name, false, false, false);
        return s->SetRegionLock(true, offset, 1);
    });
}

TEST(FileNamesTest, PathHelpers) {
    struct Case {
        std::u16string input;
        std::u16string directory;
        std::u16string fileName;
        std::u16string extension;
        std::u16string withoutExtension;
    };
    const Case cases[] = {
        {u"C:\\Data\\QVN.WDBCat", u"C:\\Data", u"QVN.WDBCat", u".WDBCat", u"C:\\Data\\QVN"},
        {u"/srv/qvn/t.WDBTbl", u"/srv/qvn", u"t.WDBTbl", u".WDBTbl", u"/srv/qvn/t"},
        {u"/srv/q.v/table", u"/srv/q.v", u"table", u".v/table", u"/srv/q.v/table"},
        {u"plain", u"plain", u"plain", u"", u"plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.input));
        EXPECT_EQ(ExtractPathDirectory(c.input), c.directory);
        EXPECT_EQ(ExtractPathFileName(c.input), c.fileName);
        EXPECT_EQ(ExtractFileExtension(c.input), c.extension);
        EXPECT_EQ(RemoveFileExtension(c.input), c.withoutExtension);
    }
    EXPECT_FALSE(IsRelativePath(u"\\share\\x"));
    EXPECT_FALSE(IsRelativePath(u"/srv/x"));
    EXPECT_FALSE(IsRelativePath(u"C:\\x"));
    EXPECT_TRUE(IsRelativePath(u"data\\x"));
    EXPECT_EQ(RemoveFileExtension(u"a.WDBTbl", u".wdbtbl"), u"a");
    EXPECT_EQ(RemoveFileExtension(u"a.WDBIdx", u".WDBTbl"), u"a.WDBIdx");
    EXPECT_EQ(ReplaceFileExtension(u"a.x", u".y"), u"a.y");
    EXPECT_EQ(ReplaceFileExtension(u"a", u".y"), u"a");
    EXPECT_EQ(ForceFileExtension(u" a.OLD ", u".old", u".new"), u"a.new");
    EXPECT_EQ(ForceFileExtension(u" a.txt ", u".old", u".new"), u"a.txt.new");
    EXPECT_EQ(AddTrailingBackslash(u""), u"");
    EXPECT_EQ(AddTrailingBackslash(u" /srv "), u"/srv/");
    EXPECT_EQ(AddTrailingBackslash(u"C:\\x\\"), u"C:\\x\\");
    EXPECT_EQ(RemoveTrailingBackslash(u"C:\\x\\"), u"C:\\x");
    EXPECT_EQ(RemoveTrailingBackslash(u"/srv/"), u"/srv");
}

TEST(FileNamesTest, AFileInAFolderIsTheFolderWithItsSeparatorThenTheName) {
    // Same text as AddTrailingBackslash(folder) + name, for short and long folders (the result
    // is made in one piece), blanks only around the folder, either separator kept.
    const std::u16string longFolder(40, u'f');
    struct Case {
        std::u16string Folder;
        std::u16string Name;
    };
    const Case cases[] = {{u"", u"x.cfg"},          {u"  \t ", u"x.cfg"},
                          {u" /srv ", u"x.cfg"},    {u"C:\\x\\", u"x.cfg"},
                          {u"/srv/", u""},          {u"/", u" a b "},
                          {longFolder, u"x.cfg"},   {u" " + longFolder + u"/ ", longFolder}};
    for (const Case& c : cases) {
        EXPECT_EQ(FileInFolder(c.Folder, c.Name), AddTrailingBackslash(c.Folder) + c.Name)
            << U8(c.Folder) << " | " << U8(c.Name);
    }
    EXPECT_EQ(FileInFolder(u" /srv ", u"x.cfg"), u"/srv/x.cfg");
    EXPECT_EQ(FileInFolder(u"", u" x "), u" x ");
    EXPECT_EQ(FileInFolder(longFolder + u"\\", u"y"), longFolder + u"\\y");
    EXPECT_EQ(FileInFolder(u" data\t", u"QVN", u".WDBCmt"), u"data/QVN.WDBCmt");
    // A name with its extension is the plain concatenation: nothing trimmed, no separator.
    for (const std::u16string& name : {std::u16string(u" a b "), longFolder, std::u16string()}) {
        EXPECT_EQ(NameWithExtension(name, u".WDBLck "), name + u".WDBLck ");
        EXPECT_EQ(NameWithExtension(name, longFolder + u"/"), name + longFolder + u"/");
    }
}

TEST(FileNamesTest, OSPathsTurnBackslashesIntoSlashes) {
    // The plain rule, unit by unit, against the fast path's groups of eight units: backslashes
    // at either end of a group and in every place, units whose low byte is a backslash or a
    // slash, the ASCII boundary, and non-ASCII units in the first group, a later group and the
    // tail.
    const auto expected = [](std::u16string path) {
        for (char16_t& ch : path) {
            ch = ch == u'\\' ? u'/' : ch;
        }
        return U8(path);
    };
    const std::u16string cases[] = {
        u"",
        u"\\",
        u"a\\b",
        u"\\abc",
        u"a\\bc",
        u"ab\\c",
        u"abc\\",
        u"\\\\\\\\\\",
        u"C:\\Data\\Sub folder\\WDBConfig.WDBCfg",
        u"/srv/q\u007f/\u0080x",
        u"\u015c\u012fab\\cd",
        u"abcd\\\u00e9fgh\\ij",
        u"abcdefgh\\\u4e2d",
        u"\u5c5c\\\u2f2f/",
        u"ab\\cdef\\gh\\\U0001F600\\z",
        u"\\bcdefgh",
        u"abcdefg\\",
        u"\\b\\d\\f\\h\\j\\l\\n\\p\\r",
        u"abcdefgh\\\u00e9klmnopqr\\",
        u"/tmp/folder/abcdefgh/\u0100bcdefgh\\",
        u"\u015c\\\u5c00\u5c5cabcd\u015cefgh\u2f5c\\",
        u"\u015cabc\u5c5cdefgh/ij\u2f5c",
    };
    struct TNames : TWDBOSFileManager {
        using TWDBOSFileManager::TWDBOSFileManager;
        using TWDBOSFileManager::NormalizeFileName;
        using TWDBOSFileManager::IsNormalFileName;
    } manager(nullptr);
    for (const std::u16string& path : cases) {
        SCOPED_TRACE(U8(path));
        EXPECT_EQ(NormalizeOSPath(path), expected(path));
        // The registry's form of the name: the same rule, kept in UTF-16. A name the search
        // takes as it is must be that form already.
        EXPECT_EQ(U8(manager.NormalizeFileName(path)), expected(path));
        EXPECT_EQ(manager.IsNormalFileName(path), manager.NormalizeFileName(path) == path);
    }
}

TEST(FileManagerTest, InProcessLockListRefusesOverlapsOnly) {
    TWDBMemoryFileManager manager(nullptr);
    auto stream = manager.CreateFile(u"locks", false, false, false);
    EXPECT_TRUE(stream->SetRegionLock(true, 100, 5));
    EXPECT_TRUE(stream->SetRegionLock(true, 105, 5));   // touching is allowed
    EXPECT_FALSE(stream->SetRegionLock(true, 104, 1));  // overlaps the first
    EXPECT_FALSE(stream->SetRegionLock(true, 105, 1));  // starts where one starts
    EXPECT_FALSE(stream->SetRegionLock(true, 90, 11));  // reaches into the first
    EXPECT_FALSE(stream->SetRegionLock(true, 50, 0));   // empty range
    EXPECT_TRUE(stream->SetRegionLock(true, 90, 10));
    EXPECT_TRUE(stream->SetRegionLock(false, 105, 1));  // length is not compared
    EXPECT_FALSE(stream->SetRegionLock(false, 106, 1));
    EXPECT_TRUE(stream->SetRegionLock(true, 105, 1));
    ASSERT_EQ(stream->File().LockCount(), 3);
    EXPECT_EQ(stream->File().Locks(0).StartOffset, 90);
    EXPECT_EQ(stream->File().Locks(1).EndOffset, 104);
}

TEST(FileManagerTest, LockListKeepsItsRangesWhileItGrows) {
    // From no room through the doublings to the steps past them: ranges taken from the top
    // down (each one inserted at the front), then between them, then a byte run at the end
    // (one entry).
    TWDBMemoryFileManager manager(nullptr);
    auto stream = manager.CreateFile(u"locks", false, false, false);
    TWDBFile& file = stream->File();
    EXPECT_EQ(file.LockCount(), 0);
    constexpr int64_t kRanges = 3000;
    for (int64_t i = kRanges - 1; i >= 0; --i) {
        ASSERT_TRUE(stream->SetRegionLock(true, 4 * i, 2)) << i;
    }
    for (int64_t i = 0; i < kRanges; ++i) {
        ASSERT_TRUE(stream->SetRegionLock(true, 4 * i + 2, 1)) << i;
    }
    ASSERT_TRUE(file.LockByteRunInProcess(4 * kRanges, 2500));
    ASSERT_EQ(file.LockCount(), 2 * kRanges + 1);
    for (int32_t i = 0; i + 1 < file.LockCount(); ++i) {
        ASSERT_LT(file.Locks(i).EndOffset, file.Locks(i + 1).StartOffset) << i;
    }
    EXPECT_EQ(file.Locks(0).EndOffset, 1);
    EXPECT_EQ(file.Locks(2 * kRanges - 1).StartOffset, 4 * kRanges - 2);
    EXPECT_FALSE(stream->SetRegionLock(true, 4 * 1234 + 1, 1));
    EXPECT_TRUE(stream->SetRegionLock(true, 4 * 1234 + 3, 1));
    EXPECT_FALSE(stream->SetRegionLock(true, 4 * kRanges + 2499, 1));
}

// The list keeps one-byte ranges that touch as one run; every call must still answer, and
// leave held, exactly what a list of one entry per range would. Random calls over a few dozen
// bytes (so that runs form, split and join) against such a plain list.
TEST(FileManagerTest, RunsOfOneByteRangesBehaveAsTheRangesThemselves) {
    TWDBMemoryFileManager manager(nullptr);
    auto stream = manager.CreateFile(u"locks", false, false, false);
    TWDBFile& file = stream->File();
    std::map<int64_t, int64_t> plain;  // start -> length
    auto overlaps = [&](int64_t first, int64_t last) {
        for (const auto& [start, length] : plain) {
            if (start <= last && start + length - 1 >= first) {
                return true;
            }
        }
        return false;
    };
    auto oneByte = [&](int64_t at) {
        const auto found = plain.find(at);
        return found != plain.end() && found->second == 1;
    };
    auto held = [&] {
        std::map<int64_t, int64_t> ranges;
        for (int32_t i = 0; i < file.LockCount(); ++i) {
            const TWDBFileLock& entry = file.Locks(i);
            if (i > 0) {
                const TWDBFileLock& before = file.Locks(i - 1);
                EXPECT_LT(before.EndOffset, entry.StartOffset);
                // One-byte ranges that touch share an entry.
                EXPECT_FALSE(before.Length == 1 && entry.Length == 1 &&
                             before.EndOffset + 1 == entry.StartOffset);
            }
            if (entry.Length == 1) {
                for (int64_t at = entry.StartOffset; at <= entry.EndOffset; ++at) {
                    ranges[at] = 1;
                }
            } else {
                EXPECT_EQ(entry.EndOffset, entry.StartOffset + entry.Length - 1);
                ranges[entry.StartOffset] = entry.Length;
            }
        }
        return ranges;
    };
    std::mt19937 random(41);
    auto pick = [&](int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random);
    };
    for (int32_t step = 0; step < 20000; ++step) {
        const int64_t at = pick(0, 40);
        const int64_t count = pick(0, 4) == 0 ? pick(0, 6) : 1;
        bool expected = false;
        bool got = false;
        switch (pick(0, 5)) {
            case 0:  // a range
                expected = count >= 1 && !overlaps(at, at + count - 1);
                if (expected) {
                    plain[at] = count;
                }
                got = stream->SetRegionLock(true, at, count);
                break;
            case 1:  // the range at a byte
                expected = plain.erase(at) == 1;
                got = stream->SetRegionLock(false, at, 1);
                break;
            case 2: {  // one-byte ranges at once
                expected = count >= 1 && !overlaps(at, at + count - 1);
                for (int64_t i = 0; expected && i < count; ++i) {
                    plain[at + i] = 1;
                }
                got = file.LockByteRunInProcess(at, count);
                break;
            }
            case 3: {  // one-byte ranges given back at once
                expected = count >= 1;
                for (int64_t i = 0; expected && i < count; ++i) {
                    expected = oneByte(at + i);
                }
                for (int64_t i = 0; expected && i < count; ++i) {
                    plain.erase(at + i);
                }
                got = file.UnlockByteRun(at, count);
                break;
            }
            case 4: {  // two ranges side by side given back at once
                const auto first = plain.find(at);
                const int64_t next = first == plain.end() ? at + 1 : at + first->second;
                expected = first != plain.end() && plain.count(next) == 1;
                if (expected) {
                    plain.erase(at);
                    plain.erase(next);
                }
                got = file.UnlockAdjacentRegions(at, next);
                break;
            }
            default: {  // whether one-byte ranges are held, as a run across processes needs
                expected = count >= 1;
                for (int64_t i = 0; expected && i < count; ++i) {
                    expected = oneByte(at + i);
                }
                got = file.LockByteRunAcrossProcesses(at, count);
                break;
            }
        }
        ASSERT_EQ(got, expected) << "step " << step;
        ASSERT_EQ(held(), plain) << "step " << step;
    }
}

TEST(FileManagerTest, RegistrySharesOpenFilesAndRefusesExclusiveOpens) {
    TWDBMemoryFileManager manager(nullptr);
    auto first = manager.CreateFile(u"Data/T.WDBTbl", false, false, false);
    auto second = manager.OpenFile(u"data/t.wdbtbl", false, false, false);
    EXPECT_EQ(&first->File(), &second->File());
    EXPECT_EQ(first->File().OpenCount(), 2);
    EXPECT_EQ(ErrorOf([&] { manager.OpenFile(u"Data/T.WDBTbl", true, false, false); }).Text,
              "File manager error (Access denied to the file Data/T.WDBTbl)");
    EXPECT_EQ(ErrorOf([&] { manager.CreateFile(u"Data/T.WDBTbl", false, false, false); }).Code,
              600);
    EXPECT_EQ(ErrorOf([&] { manager.OpenFile(u"missing", false, false, false); }).Text,
              "File manager error (File missing not found)");
    EXPECT_EQ(ErrorOf([&] { manager.DeleteFile(u"Data/T.WDBTbl"); }).Text,
              "File manager error (Access denied to the file Data/T.WDBTbl)");
    second.reset();
    first.reset();
    // A closed memory file stays registered with its content.
    EXPECT_TRUE(manager.FileExists(u"Data/T.WDBTbl"));
    auto exclusive = manager.OpenFile(u"Data/T.WDBTbl", true, false, false);
    EXPECT_EQ(ErrorOf([&] { manager.OpenFile(u"Data/T.WDBTbl", false, false, false); }).Code,
              600);
    exclusive.reset();
    manager.RenameFile(u"Data/T.WDBTbl", u"Data/U.WDBTbl");
    TWDBStringsList found;
    manager.FindFiles(u"Data/*.WDBTbl", false, found);
    ASSERT_EQ(found.Count(), 1);
    EXPECT_EQ(found.Strings(0), u"U");
    manager.DeleteFile(u"Data/U.WDBTbl");
    EXPECT_FALSE(manager.FileExists(u"Data/U.WDBTbl"));
    // A temporary file goes with its last stream.
    manager.CreateFile(u"temp", false, true, false).reset();
    EXPECT_FALSE(manager.FileExists(u"temp"));
}

// Names that share their folder, differ only in case, in a letter folded past 127, in
// trailing blanks or in units that sort apart raw and folded: each registered name and each
// probe finds what an ordered no-case search would, found or not, at the same index.
TEST(FileManagerTest, RegistryFindsNamesInAnyCasePastTheirSharedFolder) {
    TWDBMemoryFileManager manager(nullptr);
    const std::vector<std::u16string> registered = {
        u"Data/Folder/Tbl.WDBTbl", u"Data/Folder/TBL.WDBIdx", u"Data/Folder/a b",
        u"Data/Folder/a", u"Data/Folder/\u00e9t\u00e9", u"Data/Folder2/x", u"Data/Fold",
        u"D", u"Data/Folder/Tbl.WDBTbl2",
        // Past a folder longer than the units compared at once.
        u"Data/Folder/Deeper/Sub/abcdefgh", u"Data/Folder/Deeper/Sub/abcdefgh.Idx",
        u"Data/Folder/Deeper/Sub/abcd efg",
        // Units that sort apart raw and folded ("_" lies between the two cases of a letter).
        u"Data/Folder/_x", u"Data/Folder/\u00ff"};
    for (const auto& name : registered) {
        manager.CreateFile(name, false, false, false).reset();
    }
    ASSERT_EQ(manager.FileCount(), static_cast<int32_t>(registered.size()));
    for (int32_t i = 1; i < manager.FileCount(); ++i) {
        EXPECT_LT(CompareTextNoCase(manager.Files(i - 1).FileName(), manager.Files(i).FileName()),
                  0);
    }
    const std::vector<std::u16string> probes = {
        u"data/folder/tbl.wdbtbl", u"Data/Folder/tbl.wdbidx", u"Data/Folder/A B ",
        u"Data/Folder/a  ", u"Data/Folder/a c", u"DATA/FOLDER/\u00c9T\u00c9", u"Data/Folder/",
        u"Data/Folder2/X", u"Data/Folder2", u"Data/Fold ", u"Data/Fold/", u"d", u"", u"E",
        u"Data/Folder/Tbl.WDBTbl1", u"Data/Folder/Tbl.WDBTbl22", u"Data/Folder/Tbl.WDBTb",
        u"Data/Folder/Deeper/Sub/Abcdefgh", u"Data/Folder/Deeper/Sub/abcdefgH",
        u"Data/Folder/Deeper/Sub/abcDefgh.idx", u"Data/Folder/Deeper/Sub/abcdefgh  ",
        u"Data/Folder/Deeper/Sub/abcdefg", u"Data/Folder/Deeper/Sub/abcdefgi",
        u"Data/Folder/Deeper/Sub/ABCD EFG ", u"Data/Folder/Deeper/Sub/abcd", u"data/folder/deeper/sux",
        u"Data/Folder/_", u"Data/Folder/_X", u"Data/Folder/[", u"data/folder/tbl_wdbtbl",
        u"Data/Folder/\u0178", u"Data/Folder/\u009f", u"Data/Folder/a-b", u"Data/Folder/a\tb",
        u"Data/Folder/a b", u"Data/Folder/a b c"};
    for (const auto& probe : probes) {
        int32_t expected = 0;
        while (expected < manager.FileCount() &&
               CompareTextNoCase(manager.Files(expected).FileName(), probe) < 0) {
            ++expected;
        }
        const bool present = expected < manager.FileCount() &&
                             CompareTextNoCase(manager.Files(expected).FileName(), probe) == 0;
        int32_t index = -1;
        EXPECT_EQ(manager.FindFile(probe, index), present) << U8(probe);
        EXPECT_EQ(index, expected) << U8(probe);
    }
}

// Both kinds of file: a disk file's stream transfers through the file's held forms.
TEST(FileStreamTest, StreamsKeepTheirOwnPositions) {
    TempFolder folder;
    TWDBMemoryFileManager memory(nullptr);
    TWDBOSFileManager disk(nullptr);
    for (TWDBFileManager* manager : {static_cast<TWDBFileManager*>(&memory),
                                     static_cast<TWDBFileManager*>(&disk)}) {
        SCOPED_TRACE(manager->IsInMemory() ? "memory" : "disk");
        const std::u16string name = manager->IsInMemory() ? u"f" : folder.File("f");
        auto a = manager->CreateFile(name, false, false, false);
        const char text[] = "0123456789";
        ASSERT_EQ(a->Write(text, 10), 10);
        auto b = manager->OpenFile(name, false, false, false);
        a->SetPosition(2);
        char ca = 0;
        char cb = 0;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(a->Read(&ca, 1), 1);
            ASSERT_EQ(b->Read(&cb, 1), 1);
            EXPECT_EQ(ca, text[2 + i]);
            EXPECT_EQ(cb, text[i]);
        }
        a->SetSize(4);
        EXPECT_EQ(a->GetPosition(), 4);
        b->SetSize(8);
        EXPECT_EQ(b->GetPosition(), 3);
        b->Unlock();  // without Lock: nothing
        EXPECT_EQ(b->LockCount(), 0);
        // Reads beyond the size transfer nothing and leave the position.
        b->Seek(100, kSeekFromBeginning);
        EXPECT_EQ(b->Read(&cb, 1), 0);
        EXPECT_EQ(b->GetPosition(), 100);
        // A locked stream leaves the file where the caller's Seek put it.
        b->Lock();
        b->Seek(1, kSeekFromBeginning);
        ASSERT_EQ(b->Read(&cb, 1), 1);
        EXPECT_EQ(cb, '1');
        b->Unlock();
        // ReadSome gives what lies before the end at the stream's own position, and nothing
        // at the end.
        char some[20] = {};
        a->SetPosition(1);
        ASSERT_EQ(a->ReadSome(some, 20), 7);
        EXPECT_EQ(std::string(some, 3), "123");
        EXPECT_EQ(a->GetPosition(), 8);
        EXPECT_EQ(a->ReadSome(some, 20), 0);
        EXPECT_EQ(b->GetPosition(), 2);
        std::vector<uint8_t> bytes(4);
        EXPECT_EQ(ErrorOf([&] { a->ReadToBytes(bytes, 5, 1); }).Text, "Range check error");
    }
}

// CopyTo between two files of each kind (the system's copy between disk files, a buffer
// otherwise, and between a disk file and a memory file): the bytes from the source stream's
// position land at the target stream's, both positions move on, and the copy stops short at the
// source's end. Creating a file over a longer one still empties it first.
TEST(FileStreamTest, CopiesRunFromPositionToPositionAndStopAtTheEnd) {
    TempFolder folder;
    TWDBMemoryFileManager memory(nullptr);
    TWDBOSFileManager disk(nullptr);
    std::vector<uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    struct Case {
        TWDBFileManager* From;
        TWDBFileManager* To;
    };
    const Case cases[] = {{&disk, &disk}, {&memory, &memory}, {&disk, &memory}, {&memory, &disk}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        auto name = [&](const std::string& base, TWDBFileManager* manager) {
            return manager->IsInMemory() ? U16(base + std::to_string(n))
                                         : folder.File(base + std::to_string(n));
        };
        auto source = c.From->CreateFile(name("s", c.From), false, false, false);
        ASSERT_EQ(source->Write(bytes.data(), static_cast<int32_t>(bytes.size())),
                  static_cast<int32_t>(bytes.size()));
        const std::u16string targetName = name("t", c.To);
        c.To->CreateFile(targetName, false, false, false)->Write("old text, longer", 16);
        auto target = c.To->CreateFile(targetName, false, false, false);
        EXPECT_EQ(target->GetSize(), 0);
        ASSERT_EQ(target->Write("head", 4), 4);
        source->SetPosition(3);
        EXPECT_EQ(source->CopyTo(*target, 150000), 150000);
        EXPECT_EQ(source->GetPosition(), 150003);
        EXPECT_EQ(target->GetPosition(), 150004);
        // The rest: fewer than asked, then nothing.
        EXPECT_EQ(source->CopyTo(*target, 100000), 49997);
        EXPECT_EQ(source->CopyTo(*target, 10), 0);
        ASSERT_EQ(target->GetSize(), 4 + 199997);
        std::vector<uint8_t> back(static_cast<size_t>(target->GetSize()));
        target->SetPosition(0);
        ASSERT_EQ(target->Read(back.data(), static_cast<int32_t>(back.size())),
                  static_cast<int32_t>(back.size()));
        EXPECT_EQ(std::string(back.begin(), back.begin() + 4), "head");
        EXPECT_TRUE(std::equal(back.begin() + 4, back.end(), bytes.begin() + 3));
        ++n;
    }
}

TEST(MemoryFileTest, GrowsInChunksAndReadsBackZeros) {
    TWDBMemoryFileManager manager(nullptr);
    auto stream = manager.CreateFile(u"m", false, false, false);
    auto& file = static_cast<TWDBMemoryFile&>(stream->File());
    stream->Seek(20000, kSeekFromBeginning);
    ASSERT_EQ(stream->Write("abcdefghij", 10), 10);
    EXPECT_EQ(stream->GetSize(), 20010);
    EXPECT_EQ(file.ChunkCount(), 2);
    std::vector<uint8_t> all(20010);
    stream->SetPosition(0);
    ASSERT_EQ(stream->Read(all.data(), 20010), 20010);
    for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(all[i], 0) << i;
    }
    EXPECT_EQ(std::memcmp(all.data() + 20000, "abcdefghij", 10), 0);
    // A write before the start of the file transfers nothing.
    stream->Seek(-5, kSeekFromBeginning);
    EXPECT_EQ(stream->Write("x", 1), -1);
    stream.reset();
    // Creating an existing memory file empties it.
    auto again = manager.CreateFile(u"m", false, false, false);
    EXPECT_EQ(again->GetSize(), 0);
    EXPECT_EQ(static_cast<TWDBMemoryFile&>(again->File()).ChunkCount(), 0);
}

// A write that appends chunks leaves every byte it does not cover zero: the gap before it, the
// rest of its last chunk (read back once the size grows) and whole chunks it skips; a shrink
// followed by a grow shows the old bytes again.
TEST(MemoryFileTest, BytesAroundAnAppendingWriteReadBackAsBefore) {
    constexpr int64_t K = TWDBMemoryFile::kChunkSize;
    struct Case {
        int64_t first;   // size written before, all 'a'
        int64_t at;      // where the second write starts
        int64_t length;  // its length, all 'b'
    };
    const Case cases[] = {
        {0, 0, 3 * K},           // whole chunks from the start
        {0, 5, 10},              // inside the first chunk, gap before and tail after
        {100, K - 3, 7},         // across a chunk boundary
        {K + 1, 3 * K + 9, 2 * K},  // skips a whole chunk, ends mid chunk
        {2 * K, 2 * K, K},       // exactly the next chunk
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << " " << c.at << " " << c.length);
        TWDBMemoryFileManager manager(nullptr);
        auto stream = manager.CreateFile(u"m", false, false, false);
        const std::vector<uint8_t> as(static_cast<size_t>(c.first), 'a');
        const std::vector<uint8_t> bs(static_cast<size_t>(c.length), 'b');
        if (c.first > 0) {
            ASSERT_EQ(stream->Write(as.data(), static_cast<int32_t>(c.first)), c.first);
        }
        stream->Seek(c.at, kSeekFromBeginning);
        ASSERT_EQ(stream->Write(bs.data(), static_cast<int32_t>(c.length)), c.length);
        const int64_t end = c.at + c.length;
        const int64_t grown = RoundUpToGranularity(end, K) + K;
        stream->SetSize(grown);
        std::vector<uint8_t> expected(static_cast<size_t>(grown), 0);
        std::fill_n(expected.begin(), c.first, 'a');
        std::fill_n(expected.begin() + c.at, c.length, 'b');
        std::vector<uint8_t> all(static_cast<size_t>(grown));
        stream->SetPosition(0);
        ASSERT_EQ(stream->Read(all.data(), static_cast<int32_t>(grown)), grown);
        EXPECT_EQ(all, expected);
        // Shrink into the written bytes, then grow again: the old bytes come back.
        stream->SetSize(c.at + c.length / 2);
        stream->SetSize(grown);
        stream->SetPosition(0);
        ASSERT_EQ(stream->Read(all.data(), static_cast<int32_t>(grown)), grown);
        EXPECT_EQ(all, expected);
        // Shrink again and write past the old end: old bytes up to it, zeros in the gap after.
        stream->SetSize(c.at + 1);
        stream->Seek(grown + K + 5, kSeekFromBeginning);
        ASSERT_EQ(stream->Write("c", 1), 1);
        expected.resize(static_cast<size_t>(grown + K + 6), 0);
        expected.back() = 'c';
        all.resize(expected.size());
        stream->SetPosition(0);
        ASSERT_EQ(stream->Read(all.data(), static_cast<int32_t>(all.size())),
                  static_cast<int32_t>(all.size()));
        EXPECT_EQ(all, expected);
    }
}

// A spill file reads as a disk file does, whether its content stays in memory, moves to disk
// at its first write or moves part way: every step of one script of writes, gaps, overwrites,
// shrinks and growths leaves both files with the same size and bytes.
TEST(SpillFileTest, ReadsAsADiskFileInMemoryAndAfterSpilling) {
    constexpr int64_t M = TWDBSpillFile::kBlockSize;
    struct Case {
        int64_t budget;
        bool spills;
    };
    const Case cases[] = {{8 * M, false}, {0, true}, {M + M / 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        TempFolder folder;
        TWDBOSFileManager disk(nullptr);
        TWDBSpillFileManager spill(nullptr, U16(folder.Path()), c.budget);
        auto expected = disk.CreateFile(folder.File("reference"), false, false, false);
        auto stream = spill.CreateFile(u"result", false, false, false);
        auto& file = static_cast<TWDBSpillFile&>(stream->File());
        std::mt19937 random(7);
        std::vector<uint8_t> bytes(static_cast<size_t>(3 * M));
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        const auto same = [&] {
            ASSERT_EQ(stream->GetSize(), expected->GetSize());
            const auto size = static_cast<int32_t>(expected->GetSize());
            std::vector<uint8_t> want(static_cast<size_t>(size));
            std::vector<uint8_t> got(static_cast<size_t>(size));
            expected->SetPosition(0);
            stream->SetPosition(0);
            ASSERT_EQ(expected->Read(want.data(), size), size);
            ASSERT_EQ(stream->Read(got.data(), size), size);
            ASSERT_EQ(got, want);
            EXPECT_LE(spill.HeldBytes(), c.budget);
        };
        const auto write = [&](int64_t at, int64_t from, int32_t count) {
            for (TWDBFileStream* s : {expected.get(), stream.get()}) {
                s->Seek(at, kSeekFromBeginning);
                ASSERT_EQ(s->Write(bytes.data() + from, count), count);
            }
            same();
        };
        const auto resize = [&](int64_t size) {
            expected->SetSize(size);
            stream->SetSize(size);
            same();
        };
        // Pieces that cross the small blocks and the first full ones.
        for (int64_t at = 0; at < 2 * M; at += 300007) {
            write(at, at, static_cast<int32_t>(std::min<int64_t>(300007, 2 * M - at)));
        }
        write(2 * M + 70000, 5, 4096);  // past the end: a gap of zeros
        write(M - 3, 2 * M, 100);       // over a block boundary, inside the file
        resize(M / 3);                  // the bytes beyond are gone...
        resize(2 * M);                  // ...and read back as zeros
        write(M + 17, 11, 999);
        resize(3 * M);
        EXPECT_EQ(file.Spilled(), c.spills);
        stream.reset();
        // A closed result keeps its content; deleting it gives its memory back.
        auto again = spill.OpenFile(u"result", false, true, false);
        EXPECT_EQ(again->GetSize(), 3 * M);
        again.reset();
        spill.DeleteFile(u"result");
        EXPECT_EQ(spill.HeldBytes(), 0);
        EXPECT_FALSE(spill.FileExists(u"result"));
    }
}

// The memory a spill file keeps its content in, seen and written in place: a view shows the
// bytes up to its block's end or the size, bytes put where HoldForWrite held them count only
// once a write passes that address (and then read back as written), and the content stamp
// moves when the memory goes (a spill, an emptying), after which nothing is viewed or held.
TEST(SpillFileTest, ViewsAndHoldsItsMemoryInPlaceUntilItMoves) {
    constexpr int64_t F = TWDBSpillFile::kFirstBlockSize;
    TempFolder folder;
    TWDBSpillFileManager spill(nullptr, U16(folder.Path()), 4 * F);
    auto stream = spill.CreateFile(u"result", false, false, false);
    TWDBFile& file = stream->File();
    const std::vector<uint8_t> first(static_cast<size_t>(F + 10), 'a');
    ASSERT_EQ(stream->Write(first.data(), static_cast<int32_t>(first.size())), F + 10);
    const uint64_t stamp = file.ContentStamp();
    struct View {
        int64_t offset;
        int32_t count;
        int32_t viewed;
    };
    // The first block is F bytes, the second 2F; the size F + 10.
    for (const View& v : {View{0, 100, 100}, View{F - 4, 100, 4}, View{F, 100, 10},
                          View{F + 10, 1, 0}, View{-1, 1, 0}}) {
        SCOPED_TRACE(v.offset);
        int32_t viewed = -1;
        const uint8_t* bytes = file.ViewHeld(v.offset, v.count, viewed);
        EXPECT_EQ(viewed, v.viewed);
        EXPECT_EQ(bytes != nullptr, v.viewed > 0);
        if (bytes != nullptr) {
            EXPECT_EQ(bytes[0], 'a');
        }
    }
    // Held up to the second block's end, not beyond; the size stays until the write.
    int32_t held = 0;
    uint8_t* at = file.HoldForWrite(F + 10, static_cast<int32_t>(4 * F), held);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(held, 2 * F - 10);
    std::memset(at, 'b', 20);
    EXPECT_EQ(stream->GetSize(), F + 10);
    stream->Seek(F + 10, kSeekFromBeginning);
    ASSERT_EQ(stream->Write(at, 20), 20);
    EXPECT_EQ(stream->GetSize(), F + 30);
    char back[4] = {};
    stream->Seek(F + 8, kSeekFromBeginning);
    ASSERT_EQ(stream->Read(back, 4), 4);
    EXPECT_EQ(std::string(back, 4), "aabb");
    EXPECT_EQ(file.ContentStamp(), stamp);
    // Beyond the budget the file spills: its memory is gone.
    const std::vector<uint8_t> big(static_cast<size_t>(4 * F), 'c');
    ASSERT_EQ(stream->Write(big.data(), static_cast<int32_t>(big.size())), 4 * F);
    ASSERT_TRUE(static_cast<TWDBSpillFile&>(file).Spilled());
    EXPECT_NE(file.ContentStamp(), stamp);
    int32_t viewed = -1;
    EXPECT_EQ(file.ViewHeld(0, 10, viewed), nullptr);
    EXPECT_EQ(viewed, 0);
    EXPECT_EQ(file.HoldForWrite(0, 10, held), nullptr);
    // Emptied, it is in memory again under another stamp.
    const uint64_t spilled = file.ContentStamp();
    file.Delete();
    EXPECT_NE(file.ContentStamp(), spilled);
}

// A spill that cannot make its folder raises the file manager's error and keeps what the file
// held: nothing is lost, and the file still reads and takes writes that fit.
TEST(SpillFileTest, AFailedSpillKeepsTheContent) {
    TempFolder folder;
    const std::string blocker = folder.Path() + "/not-a-folder";
    std::ofstream(blocker) << "x";
    TWDBSpillFileManager spill(nullptr, U16(blocker + "/temp"), TWDBSpillFile::kFirstBlockSize);
    auto stream = spill.CreateFile(u"result", false, false, false);
    ASSERT_EQ(stream->Write("abc", 3), 3);
    const std::vector<uint8_t> big(static_cast<size_t>(TWDBSpillFile::kFirstBlockSize), 'z');
    EXPECT_EQ(ErrorOf([&] { stream->Write(big.data(), static_cast<int32_t>(big.size())); }).Code,
              600);
    EXPECT_EQ(stream->GetSize(), 3);
    char back[3] = {};
    stream->SetPosition(0);
    ASSERT_EQ(stream->Read(back, 3), 3);
    EXPECT_EQ(std::string(back, 3), "abc");
    EXPECT_FALSE(static_cast<TWDBSpillFile&>(stream->File()).Spilled());
}

TEST(OSFileTest, OpenErrorsAndReadOnlyFiles) {
    TempFolder folder;
    TWDBOSFileManager manager(nullptr);
    const std::u16string missing = folder.File("missing.dat");
    EXPECT_EQ(ErrorOf([&] { manager.OpenFile(missing, false, false, false); }).Text,
              "File manager error (Cannot open file " + U8(missing) +
                  " (OS Error: No such file or directory))");
    const std::u16string name = folder.File("ro.dat");
    manager.CreateFile(name, false, false, false)->Write("abc", 3);
    ::chmod(U8(name).c_str(), 0444);
    auto stream = manager.OpenFile(name, false, false, false);
    EXPECT_TRUE(stream->GetFileReadOnly());
    EXPECT_TRUE(stream->ReadOnly());
    EXPECT_EQ(stream->Write("x", 1), -1);
    char buffer[3];
    EXPECT_EQ(stream->Read(buffer, 3), 3);
    stream.reset();
    // With a write bit back the same file opens for writing again.
    ::chmod(U8(name).c_str(), 0644);
    stream = manager.OpenFile(name, false, false, false);
    EXPECT_FALSE(stream->GetFileReadOnly());
    EXPECT_FALSE(stream->ReadOnly());
    EXPECT_EQ(stream->Write("x", 1), 1);
    stream.reset();
    // Exclusive opens are refused while the file is open, in this process and in another.
    const std::u16string shared = folder.File("shared.dat");
    auto open = manager.CreateFile(shared, false, false, false);
    EXPECT_EQ(ErrorOf([&] { manager.OpenFile(shared, true, false, false); }).Text,
              "File manager error (Access denied to the file " + U8(shared) + ")");
    EXPECT_TRUE(InChild([&] {
        TWDBOSFileManager other(nullptr);
        return ErrorOf([&] { other.OpenFile(shared, true, false, false); }).Code == 600 &&
               other.OpenFile(shared, false, false, false) != nullptr;
    }));
    // A folder is not a file.
    EXPECT_EQ(ErrorOf([&] { manager.OpenFile(U16(folder.Path()), false, false, false); }).Code,
              600);
    EXPECT_TRUE(manager.FileExists(U16(folder.Path())));
    EXPECT_EQ(manager.GetFileSize(U16(folder.Path())), 0);
    EXPECT_EQ(manager.GetFileSize(name), 3);
    EXPECT_GT(manager.GetFileModified(name), 0);
}

// Opens and existence checks of names whose system path is short and ASCII, right at the short
// form's limit, past it, or not ASCII: each finds the file written through its own name, with
// backslashes as folder separators.
TEST(OSFileTest, NamesOfEveryLengthAndAlphabetReachTheirFiles) {
    TempFolder folder;
    const std::u16string base = U16(folder.Path());
    struct Case {
        const char* what;
        std::u16string name;
    };
    const std::u16string pad(255 - base.size() - 1, u'p');
    const std::vector<Case> cases = {
        {"short", base + u"\\short.dat"},
        {"longest short", base + u"/" + pad},
        {"one past", base + u"/" + pad + u"p"},
        {"long", base + u"\\" + std::u16string(250, u'l')},
        {"not ASCII", base + u"\\\u00e9t\u00e9.dat"},
        {"not ASCII past eight", base + u"/abcdefgh\u00e9.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            TWDBOSFileManager writer(nullptr);
            ASSERT_EQ(writer.CreateFile(c.name, false, false, false)->Write("abc", 3), 3);
        }
        TWDBOSFileManager manager(nullptr);
        EXPECT_TRUE(manager.FileExists(c.name));
        EXPECT_FALSE(manager.FileExists(c.name + u"x"));
        auto stream = manager.OpenFile(c.name, false, false, false);
        EXPECT_FALSE(stream->ReadOnly());
        char buffer[3] = {};
        EXPECT_EQ(stream->Read(buffer, 3), 3);
        EXPECT_EQ(std::string(buffer, 3), "abc");
    }
    TWDBOSFileManager manager(nullptr);
    EXPECT_TRUE(manager.DirectoryExists(base + u"\\"));
    EXPECT_FALSE(manager.DirectoryExists(base + u"\\short.dat"));
}

TEST(OSFileTest, ByteRangeLocksHoldAgainstOtherProcesses) {
    TempFolder folder;
    const std::u16string name = folder.File("x.WDBLck");
    TWDBOSFileManager manager(nullptr);
    auto a = manager.CreateFile(name, false, false, false);
    auto b = manager.OpenFile(name, false, false, false);
    ASSERT_TRUE(a->SetRegionLock(true, 0, 10));
    EXPECT_FALSE(b->SetRegionLock(true, 5, 1));  // held inside this process
    ASSERT_TRUE(b->SetRegionLock(true, 4096, 4096));
    EXPECT_TRUE(InChild([&] {
        TWDBOSFileManager other(nullptr);
        auto s = other.OpenFile(name, false, false, false);
        return !s->SetRegionLock(true, 9, 1) && !s->SetRegionLock(true, 5000, 1) &&
               s->SetRegionLock(true, 10, 1) && s->SetRegionLock(false, 10, 1);
    }));
    EXPECT_TRUE(a->SetRegionLock(false, 0, 1));
    EXPECT_TRUE(InChild([&] {
        TWDBOSFileManager other(nullptr);
        auto s = other.OpenFile(name, false, false, false);
        return s->SetRegionLock(true, 9, 1);
    }));
}

// A run of one-byte locks goes at once only when every byte of it is held as a range of its
// own; a refused run leaves every lock, here and against another process.
TEST(OSFileTest, ByteRunsUnlockWhollyOrNotAtAll) {
    TempFolder folder;
    const std::u16string name = folder.File("r.WDBLck");
    TWDBOSFileManager manager(nullptr);
    auto a = manager.CreateFile(name, false, false, false);
    for (const int64_t offset : {100, 101, 102, 103, 105, 106}) {
        ASSERT_TRUE(a->SetRegionLock(true, offset, 1));
    }
    ASSERT_TRUE(a->SetRegionLock(true, 200, 2));
    auto heldElsewhere = [&](int64_t offset) { return HeldInAnotherProcess(name, offset); };
    struct Case {
        int64_t Offset;
        int64_t Count;
        const char* Why;
    };
    for (const Case& c : std::vector<Case>{{100, 6, "a gap at 104"},
                                           {99, 3, "99 is not held"},
                                           {105, 3, "107 is not held"},
                                           {200, 2, "a two-byte range"},
                                           {100, 0, "an empty run"}}) {
        SCOPED_TRACE(c.Why);
        EXPECT_FALSE(a->UnlockByteRun(c.Offset, c.Count));
    }
    EXPECT_EQ(a->File().LockCount(), 3);  // 100..103 and 105..106 as runs, and 200
    EXPECT_TRUE(heldElsewhere(102));

    EXPECT_TRUE(a->UnlockByteRun(101, 3));
    EXPECT_FALSE(heldElsewhere(101));
    EXPECT_FALSE(heldElsewhere(103));
    EXPECT_TRUE(heldElsewhere(100));  // the neighbours stay
    EXPECT_TRUE(heldElsewhere(105));
    EXPECT_TRUE(a->SetRegionLock(true, 102, 1));  // and the list took them off
    EXPECT_TRUE(a->UnlockByteRun(105, 2));
    EXPECT_FALSE(heldElsewhere(106));
}

// A run of one-byte ranges taken in the in-process list at once is all or nothing, lands in
// order between held ranges, and then stands as the single ranges it replaces: the run goes
// across processes and back in one call each, and its bytes leave one by one as well.
TEST(OSFileTest, AdjacentRangesUnlockTogetherOrNotAtAll) {
    TempFolder folder;
    const std::u16string name = folder.File("p.WDBLck");
    TWDBOSFileManager manager(nullptr);
    auto a = manager.CreateFile(name, false, false, false);
    // 10 (one byte) and 11..14 side by side, 20 and 22..23 with a gap between.
    ASSERT_TRUE(a->SetRegionLock(true, 10, 1));
    ASSERT_TRUE(a->SetRegionLock(true, 11, 4));
    ASSERT_TRUE(a->SetRegionLock(true, 20, 1));
    ASSERT_TRUE(a->SetRegionLock(true, 22, 2));
    auto heldElsewhere = [&](int64_t offset) { return HeldInAnotherProcess(name, offset); };
    struct Case {
        int64_t Offset;
        int64_t Next;
        const char* Why;
    };
    for (const Case& c : std::vector<Case>{{20, 21, "nothing starts at 21"},
                                           {20, 22, "a gap at 21"},
                                           {11, 15, "nothing starts at 15"},
                                           {9, 10, "nothing starts at 9"},
                                           {10, 12, "12 lies inside the second range"}}) {
        SCOPED_TRACE(c.Why);
        EXPECT_FALSE(a->File().UnlockAdjacentRegions(c.Offset, c.Next));
    }
    EXPECT_EQ(a->File().LockCount(), 4);
    EXPECT_TRUE(heldElsewhere(10));
    EXPECT_TRUE(heldElsewhere(14));

    EXPECT_TRUE(a->File().UnlockAdjacentRegions(10, 11));
    EXPECT_EQ(a->File().LockCount(), 2);
    EXPECT_FALSE(heldElsewhere(10));
    EXPECT_FALSE(heldElsewhere(14));
    EXPECT_TRUE(heldElsewhere(20));  // the others stay
    EXPECT_TRUE(heldElsewhere(23));
    EXPECT_TRUE(a->SetRegionLock(true, 12, 1));  // and the list took both off
}

// Two ranges side by side are taken together or not at all: a held byte in either, or an
// invalid range, leaves the list as it was; taken, they stand as the two ranges two calls take
// and go across processes at once.
TEST(OSFileTest, AdjacentRangesLockTogetherOrNotAtAll) {
    TempFolder folder;
    const std::u16string name = folder.File("q.WDBLck");
    TWDBOSFileManager manager(nullptr);
    auto a = manager.CreateFile(name, false, false, false);
    ASSERT_TRUE(a->SetRegionLock(true, 12, 1));
    ASSERT_TRUE(a->SetRegionLock(true, 20, 1));
    auto heldElsewhere = [&](int64_t offset) { return HeldInAnotherProcess(name, offset); };
    struct Case {
        int64_t Offset;
        int64_t Length;
        int64_t NextLength;
        const char* Why;
    };
    for (const Case& c : std::vector<Case>{{10, 3, 2, "12 held in the first"},
                                           {16, 2, 4, "20 held in the second"},
                                           {5, 0, 2, "an empty first"},
                                           {5, 2, 0, "an empty second"},
                                           {-1, 2, 2, "a negative offset"}}) {
        SCOPED_TRACE(c.Why);
        EXPECT_FALSE(a->File().LockAdjacentRegions(c.Offset, c.Length, c.NextLength));
        EXPECT_EQ(a->File().LockCount(), 2);
    }
    EXPECT_FALSE(heldElsewhere(10));
    EXPECT_FALSE(heldElsewhere(16));
    EXPECT_FALSE(heldElsewhere(5));

    ASSERT_TRUE(a->File().LockAdjacentRegions(13, 2, 5));  // 13..14, then 15..19
    EXPECT_EQ(a->File().LockCount(), 4);
    EXPECT_TRUE(heldElsewhere(13));
    EXPECT_TRUE(heldElsewhere(19));
    EXPECT_FALSE(a->SetRegionLock(true, 15, 1));
    EXPECT_TRUE(a->File().UnlockAdjacentRegions(13, 15));
    EXPECT_FALSE(heldElsewhere(13));
    EXPECT_FALSE(heldElsewhere(19));
    EXPECT_TRUE(heldElsewhere(12));
    EXPECT_TRUE(heldElsewhere(20));
}

// An unlock left to the close keeps the range held until the holder's stream goes, and then
// the range is free to other processes in every case: the descriptor closed with the stream,
// another stream of the process keeping the descriptor open (then paid at the release, or at
// once when that stream was open already), and a child forked since the open holding a copy of
// the descriptor, whose close alone would drop nothing.
TEST(OSFileTest, AnUnlockLeftToTheCloseFreesTheRangeWhenTheStreamGoes) {
    TempFolder folder;
    const std::u16string name = folder.File("c.WDBLck");
    TWDBOSFileManager manager(nullptr);
    manager.CreateFile(name, false, false, false).reset();
    auto heldElsewhere = [&](int64_t offset) { return HeldInAnotherProcess(name, offset); };

    auto a = manager.OpenFile(name, false, false, false);
    ASSERT_TRUE(a->SetRegionLock(true, 5, 1));
    ASSERT_TRUE(a->SetRegionLock(true, 7, 2));
    EXPECT_FALSE(a->File().UnlockRegionAtClose(6));  // nothing starts there
    EXPECT_TRUE(a->File().UnlockRegionAtClose(5));
    EXPECT_TRUE(a->File().UnlockRegionAtClose(7));
    // A file leaves a few unlocks to its close; any more go at once.
    for (const int64_t offset : {20, 22, 24}) {
        ASSERT_TRUE(a->SetRegionLock(true, offset, 1));
        EXPECT_TRUE(a->File().UnlockRegionAtClose(offset));
    }
    EXPECT_EQ(a->File().LockCount(), 4);  // held until the close
    EXPECT_TRUE(heldElsewhere(5));
    EXPECT_TRUE(heldElsewhere(8));
    EXPECT_TRUE(heldElsewhere(22));
    EXPECT_FALSE(heldElsewhere(24));
    a.reset();
    EXPECT_FALSE(heldElsewhere(5));
    EXPECT_FALSE(heldElsewhere(8));
    EXPECT_FALSE(heldElsewhere(20));

    // Another stream opened between the unlock and the release.
    a = manager.OpenFile(name, false, false, false);
    ASSERT_TRUE(a->SetRegionLock(true, 5, 1));
    ASSERT_TRUE(a->File().UnlockRegionAtClose(5));
    auto b = manager.OpenFile(name, false, false, false);
    EXPECT_FALSE(b->SetRegionLock(true, 5, 1));
    a.reset();
    EXPECT_FALSE(heldElsewhere(5));
    EXPECT_EQ(b->File().LockCount(), 0);
    // Another stream open already: the unlock is not left to a close that keeps the descriptor.
    a = manager.OpenFile(name, false, false, false);
    ASSERT_TRUE(a->SetRegionLock(true, 5, 1));
    EXPECT_TRUE(a->File().UnlockRegionAtClose(5));
    EXPECT_FALSE(heldElsewhere(5));
    a.reset();
    b.reset();

    // A child forked since the open shares the descriptor until it ends.
    a = manager.OpenFile(name, false, false, false);
    ASSERT_TRUE(a->SetRegionLock(true, 5, 1));
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        ::close(gate[1]);
        char byte = 0;
        while (::read(gate[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(gate[0]);
    EXPECT_TRUE(a->File().UnlockRegionAtClose(5));
    a.reset();
    EXPECT_FALSE(heldElsewhere(5));
    ::close(gate[1]);
    int status = 0;
    ::waitpid(sleeper, &status, 0);
}

// One-byte ranges taken one by one share an entry of the list, yet each goes across processes
// alone, from the middle of a run as from its ends, and two side by side go together.
TEST(OSFileTest, EachByteOfARunIsUnlockedAloneAcrossProcesses) {
    TempFolder folder;
    const std::u16string name = folder.File("s.WDBLck");
    TWDBOSFileManager manager(nullptr);
    auto a = manager.CreateFile(name, false, false, false);
    for (int64_t offset = 100; offset <= 106; ++offset) {
        ASSERT_TRUE(a->SetRegionLock(true, offset, 1));
    }
    ASSERT_EQ(a->File().LockCount(), 1);
    auto heldElsewhere = [&](int64_t offset) { return HeldInAnotherProcess(name, offset); };
    EXPECT_TRUE(a->SetRegionLock(false, 103, 1));
    EXPECT_FALSE(a->SetRegionLock(false, 103, 1));
    EXPECT_TRUE(a->File().UnlockAdjacentRegions(101, 102));
    EXPECT_TRUE(a->File().UnlockAdjacentRegions(104, 105));
    EXPECT_EQ(a->File().LockCount(), 2);  // 100 and 106
    for (const int64_t offset : {99, 100, 101, 102, 103, 104, 105, 106, 107}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(heldElsewhere(offset), offset == 100 || offset == 106);
    }
    EXPECT_TRUE(a->SetRegionLock(true, 101, 1));  // back into the run of 100
    EXPECT_TRUE(heldElsewhere(101));
    EXPECT_TRUE(a->UnlockByteRun(100, 2));
    EXPECT_FALSE(heldElsewhere(100));
    EXPECT_TRUE(heldElsewhere(106));
}

TEST(OSFileTest, AByteRunIsTakenInProcessWhollyOrNotAtAll) {
    TempFolder folder;
    TWDBOSFileManager manager(nullptr);
    auto a = manager.CreateFile(folder.File("r.WDBLck"), false, false, false);
    TWDBFile& file = a->File();
    ASSERT_TRUE(a->SetRegionLock(true, 100, 1));
    ASSERT_TRUE(a->SetRegionLock(true, 110, 5));
    struct Case {
        int64_t Offset;
        int64_t Count;
        const char* Why;
    };
    for (const Case& c : std::vector<Case>{{98, 3, "ends on a held byte"},
                                           {105, 6, "ends inside a held range"},
                                           {112, 5, "starts inside a held range"},
                                           {101, 0, "an empty run"}}) {
        SCOPED_TRACE(c.Why);
        EXPECT_FALSE(a->LockByteRunInProcess(c.Offset, c.Count));
        EXPECT_EQ(file.LockCount(), 2);
    }
    ASSERT_TRUE(a->LockByteRunInProcess(101, 9));  // fills the gap exactly, joining 100
    ASSERT_TRUE(a->LockByteRunInProcess(115, 3000));  // past the end
    EXPECT_EQ(file.LockCount(), 3);
    for (int32_t i = 1; i < file.LockCount(); ++i) {
        ASSERT_LT(file.Locks(i - 1).EndOffset, file.Locks(i).StartOffset);
    }
    EXPECT_FALSE(a->SetRegionLock(true, 2000, 1));
    EXPECT_TRUE(a->LockByteRunAcrossProcesses(115, 3000));
    EXPECT_TRUE(a->SetRegionLock(false, 2000, 1));
    EXPECT_TRUE(a->UnlockByteRun(101, 9));
    EXPECT_TRUE(a->SetRegionLock(true, 105, 1));
}

TEST(OSFileTest, TemporaryFilesNeverReplaceAnExistingFile) {
    TempFolder folder;
    const std::u16string name = folder.File("t.tmp");
    std::ofstream(U8(name)) << "keep";
    TWDBOSFileManager manager(nullptr);
    const auto error = ErrorOf([&] { manager.CreateFile(name, false, true, false); });
    EXPECT_EQ(error.Text, "File manager error (Cannot create file " + U8(name) +
                              " (OS Error: File exists))");
    EXPECT_EQ(manager.GetFileSize(name), 4);
    const std::u16string fresh = folder.File("fresh.tmp");
    auto stream = manager.CreateFile(fresh, false, true, false);
    struct stat info {};
    ASSERT_EQ(::stat(U8(fresh).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    stream.reset();
    EXPECT_FALSE(manager.FileExists(fresh));
}

TEST(OSFileTest, TheLastSeenSizeFollowsThisProcessAndGetSizeOnly) {
    TempFolder folder;
    const std::u16string name = folder.File("seen.dat");
    std::ofstream(U8(name)) << "0123456789";
    TWDBOSFileManager manager(nullptr);
    TWDBOSFileManager other(nullptr);  // another open of the file, as another process has
    auto stream = manager.OpenFile(name, false, false, false);
    auto theirs = other.OpenFile(name, false, false, false);
    EXPECT_EQ(stream->LastSeenSize(), 10);  // the open's
    stream->SetPosition(8);
    ASSERT_EQ(stream->Write("abcd", 4), 4);
    EXPECT_EQ(stream->LastSeenSize(), 12);  // a write past the end
    stream->SetPosition(0);
    ASSERT_EQ(stream->Write("ab", 2), 2);
    EXPECT_EQ(stream->LastSeenSize(), 12);  // one inside it
    stream->SetSize(6);
    EXPECT_EQ(stream->LastSeenSize(), 6);
    theirs->SetPosition(20);
    ASSERT_EQ(theirs->Write("z", 1), 1);
    EXPECT_EQ(stream->LastSeenSize(), 6);  // not told
    EXPECT_EQ(stream->GetSize(), 21);
    EXPECT_EQ(stream->LastSeenSize(), 21);
}

TEST(OSFileTest, LargeOffsetsAndFolders) {
    TempFolder folder;
    TWDBOSFileManager manager(nullptr);
    const std::u16string name = folder.File("big.dat");
    auto stream = manager.CreateFile(name, false, false, false);
    const int64_t beyond = 5LL << 30;
    EXPECT_EQ(stream->Seek(beyond, kSeekFromBeginning), beyond);
    ASSERT_EQ(stream->Write("wren", 4), 4);
    EXPECT_EQ(stream->GetSize(), beyond + 4);
    EXPECT_TRUE(stream->SetRegionLock(true, 128000000000LL, 1));
    stream->SetPosition(beyond);
    char back[4];
    ASSERT_EQ(stream->Read(back, 4), 4);
    EXPECT_EQ(std::memcmp(back, "wren", 4), 0);
    stream.reset();

    const std::u16string deep = folder.File("a\\b\\c");
    EXPECT_FALSE(manager.DirectoryExists(deep));
    EXPECT_TRUE(manager.ForceDirectories(deep));
    EXPECT_TRUE(manager.DirectoryExists(folder.File("a/b/c")));
    EXPECT_TRUE(manager.RemoveDirectory(deep + u"\\"));
    EXPECT_FALSE(manager.DirectoryExists(deep));
    manager.CreateFile(folder.File("a/one.WDBTbl"), false, false, false).reset();
    manager.CreateFile(folder.File("a/two.WDBIdx"), false, false, false).reset();
    TWDBStringsList found;
    manager.FindFiles(folder.File("a/*.WDBTbl"), false, found);
    ASSERT_EQ(found.Count(), 1);
    EXPECT_EQ(found.Strings(0), u"one");
    // Renaming never replaces an existing file.
    EXPECT_EQ(ErrorOf([&] {
                  manager.RenameFile(folder.File("a/one.WDBTbl"), folder.File("a/two.WDBIdx"));
              }).Code,
              600);
    EXPECT_TRUE(manager.FileExists(folder.File("a/one.WDBTbl")));
}

}  // namespace
}  // namespace wrendb

namespace wrendb {
namespace {

// A disk manager that declares exclusive access, as the engine's does with
// ExclusiveFileAccess.
class ExclusiveOSFileManager : public TWDBOSFileManager {
public:
    ExclusiveOSFileManager() : TWDBOSFileManager(nullptr) {}
    bool IsExclusive() const override { return true; }
};

TEST(OSFileTest, ExclusiveManagersKeepLocksAndClosedFilesInTheProcess) {
    TempFolder folder;
    const std::u16string name = folder.File("excl.dat");
    ExclusiveOSFileManager manager;
    auto stream = manager.CreateFile(name, false, false, false);
    ASSERT_EQ(stream->Write("data", 4), 4);
    ASSERT_TRUE(stream->SetRegionLock(true, 0, 4));
    // Another process can neither open the file nor see the locks as its own business.
    EXPECT_TRUE(InChild([&] {
        TWDBOSFileManager other(nullptr);
        return ErrorOf([&] { other.OpenFile(name, false, false, false); }).Code == 600 &&
               ErrorOf([&] { other.CreateFile(name, false, false, false); }).Code == 600;
    }));
    EXPECT_EQ(manager.GetFileSize(name), 4);  // the refused create truncated nothing
    stream.reset();
    // Closed, the file stays registered with its in-process lock.
    int32_t index = 0;
    ASSERT_TRUE(manager.FindFile(name, index));
    EXPECT_EQ(manager.Files(index).LockCount(), 1);
    auto again = manager.OpenFile(name, false, false, false);
    EXPECT_FALSE(again->SetRegionLock(true, 2, 1));
    EXPECT_TRUE(again->SetRegionLock(false, 0, 4));
    EXPECT_TRUE(again->SetRegionLock(true, 2, 1));
}

}  // namespace
}  // namespace wrendb
