/*
 * Checks the event log end to end: what a session writes through its log manager is compared with
 * the raw bytes on disk and with what a reading pass gives back. The log is a 4-byte header
 * holding the number of the record to write next, followed by fixed-size records, 512 bytes in the
 * ANSI character set and 1024 in Unicode, that are reused as a ring once the maximum size is
 * reached. A LogSession ties together the lockable objects, the lock manager and the log manager,
 * and opens the lock file before the log is used. Sessions meet only through the files in a
 * temporary folder, so the tests set them against each other as separate managers, threads or
 * forked processes.
 */
#include "engines/wrendb/foundation/wdb_log_manager.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_os_file.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::Hex;
using testing::TempFolder;

// Stands in for the configuration's lockable objects: the root (owner of the lock file, gives
// the character set) and the log with its lock areas (read/write 8194 + 4096, transaction 8193).
class TestLockable : public TWDBLockableObject {
public:
    TestLockable(std::u16string type, std::u16string name, int32_t charSet)
        : FType(std::move(type)), FName(std::move(name)), FCharSet(charSet) {}

    bool ReadOnly = false;

    bool IsReadOnly() const override { return ReadOnly; }
    void SetReadOnly(bool value) override { ReadOnly = value; }
    bool IsTransient() const override { return false; }
    bool IsTemporary() const override { return false; }
    // The transaction byte 8193 ends exactly where the write area at 8194 begins, so the two are
    // one unbroken range of 4097 bytes. LockTransactionAndWrite refuses areas that lie apart, so
    // changing one offset without the other would turn off the joint lock here.
    int64_t GetLockOffset(int32_t type) const override {
        return type == kLockTypeTransaction ? 8193 : 8194;
    }
    int64_t GetLockLength(int32_t type) const override {
        return type == kLockTypeTransaction ? 1 : 4096;
    }
    // A lock call that goes by these values is patient: 32768 retries with 1 ms between them come
    // to more than 32 seconds. The tests with competing writers and readers need this, since a
    // refused lock there would make a write or a pass fail.
    int32_t GetLockRetries(int32_t) const override { return 32768; }
    int32_t GetLockWait(int32_t) const override { return 1; }
    uint8_t LockState() const override { return FState; }
    // The state is a set of bits, one for each lock type, so the transaction and write locks can
    // be held side by side and given back separately.
    void SetLockState(int32_t type) override { FState |= LockStateBit(type); }
    void ClearLockState(int32_t type) override { FState &= ~LockStateBit(type); }
    int32_t TransactionCount() const override { return FTransactions; }
    void IncTransactionCount() override { ++FTransactions; }
    // The count stops at zero, so a release without a matching lock cannot make it negative and
    // upset the test for the outermost holder.
    void DecTransactionCount() override {
        if (FTransactions > 0) {
            --FTransactions;
        }
    }
    void RaiseLockError(int32_t) override {
        RaiseWDBError(kErrorObjectLock, texts::kObjectLock, {FType, FName, u"some"});
    }
    void RaiseUnlockError(int32_t) override {
        RaiseWDBError(kErrorObjectUnlock, texts::kObjectUnlock, {FType, FName, u"some"});
    }
    std::u16string GetObjectType() const override { return FType; }
    std::u16string GetName() const override { return FName; }
    int32_t GetCharacterSet() const override { return FCharSet; }

private:
    std::u16string FType;
    std::u16string FName;
    int32_t FCharSet;
    uint8_t FState = 0;
    int32_t FTransactions = 0;
};

// Keeps the session slot in a plain field. Slot 0 means that none has been given yet; Open then
// allocates one and reports it through SetSessionSlot.
class TestLockManager : public TWDBLockManager {
public:
    TestLockManager(TWDBLockableObject& owner, TWDBFileManager& files, std::u16string name)
        : TWDBLockManager(owner, files) {
        SetLockFileName(name);
    }
    int32_t GetSessionSlot() const override { return FSlot; }
    void SetSessionSlot(int32_t slot) override { FSlot = slot; }

private:
    int32_t FSlot = 0;
};

// One session's view of a configuration's log: its own objects and managers, over its own file
// manager or over one that it shares with the other sessions of the process.
struct LogSession {
    // Without a shared file manager the session uses its own and behaves towards the others as a
    // separate process would. The lock file must be open before the first log call, because the
    // log's locks are taken in it; the log file is only named here and is opened later by the
    // manager.
    LogSession(const TempFolder& folder, int32_t charSet, TWDBFileManager* shared = nullptr)
        : Files(shared != nullptr ? *shared : OwnFiles),
          Config(u"configuration", u"Configuration", charSet),
          Log(u"log", u"WDBConfig", charSet),
          Locks(Config, Files, folder.File("WDBConfig.WDBLck")),
          Manager(Log, Files, Locks) {
        Locks.Open();
        Manager.SetLogFileName(folder.File("WDBConfig.WDBLog"));
    }

    // The order of these members matters: they are built from top to bottom, and each one refers
    // to those above it. They are destroyed in reverse, so the log manager goes while its lock
    // manager and file manager still exist.
    TWDBOSFileManager OwnFiles{nullptr};
    TWDBFileManager& Files;
    TestLockable Config;
    TestLockable Log;
    TestLockManager Locks;
    TWDBLogManager Manager;
};

// A missing file gives an empty vector just as an empty file does, so a size of 0 does not tell
// the two apart.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads the header as a little-endian number, so 02 00 00 00 gives 2. Fewer than four bytes give
// -1, which no test expects as a record number. The top byte is widened to unsigned first, because
// shifting it into the sign bit of an int could overflow.
int32_t HeaderOf(const std::vector<uint8_t>& bytes) {
    return bytes.size() < 4 ? -1
                            : static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                                   static_cast<uint32_t>(bytes[3]) << 24);
}

// Every event read in one pass, oldest first.
std::vector<TWDBLogEvent> ReadAll(TWDBLogManager& manager) {
    std::vector<TWDBLogEvent> events;
    // BeginRead and EndRead must enclose the pass, as they take and release the read lock that
    // keeps writers out while the records are read.
    manager.BeginRead();
    // One event object is filled again for each record, so the loop stores a copy of it before
    // moving on.
    TWDBLogEvent event(manager);
    for (bool more = manager.ReadFirstEvent(event); more; more = manager.ReadNextEvent(event)) {
        events.push_back(event);
    }
    manager.EndRead();
    return events;
}

// The codes expected to give None include zero, a negative number and gaps between named codes, so
// a lookup that falls back to a neighbouring name would fail.
TEST(RequestCodeNameTest, NamesEveryListedCodeAndNoneForTheRest) {
    const struct {
        int32_t Code;
        std::u16string_view Name;
    } cases[] = {
        {0, u"None"},
        {8, u"None"},
        {36, u"None"},
        {245, u"None"},
        {302, u"None"},
        {9000, u"None"},
        {9005, u"None"},
        {10001, u"None"},
        {-1, u"None"},
        {1, u"Open Session"},
        {3, u"Login to Session"},
        {80, u"Grant Privilege(s)"},
        {190, u"Read BLOB"},
        {214, u"Set to Sequence #"},
        {303, u"Get Server Date/Time"},
        {423, u"Rename Store"},
        {9998, u"Login Callback Response"},
        {10000, u"User-Defined Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        EXPECT_EQ(GetRequestCodeName(c.Code), c.Name);
    }
}

TEST(LogCategoryTest, SetsAndTexts) {
    uint8_t set = 0;
    IncludeLogCategory(set, kLogEventWarning);
    // Category 9 has no place in a set of eight bits and must be ignored: the set stays 0x02, the
    // bit of the warning alone.
    IncludeLogCategory(set, 9);
    EXPECT_EQ(set, 0x02);
    EXPECT_TRUE(LogCategoryIncluded(set, kLogEventWarning));
    EXPECT_FALSE(LogCategoryIncluded(set, kLogEventError));
    // Even with every bit set, a category below the range is not a member.
    EXPECT_FALSE(LogCategoryIncluded(0xFF, -1));

    TempFolder folder;
    LogSession session(folder, 1);
    TWDBLogEvent event(session.Manager);
    const std::u16string_view texts[] = {u"Information", u"Warning", u"Error", u""};
    // Category 3 is one past the last named category and gives an empty text instead of an error.
    for (int32_t category = 0; category < 4; ++category) {
        event.Category = category;
        EXPECT_EQ(event.GetCategoryText(), texts[category]);
    }
    event.RequestCode = kRequestGrantPrivileges;
    EXPECT_EQ(event.GetFunctionName(), u"Grant Privilege(s)");
}

class LogManagerTest : public ::testing::Test {
protected:
    TempFolder Folder;
    std::string LogPath = Folder.Path() + "/WDBConfig.WDBLog";

    // Sets values that are easy to find in a dump: the timestamp's bytes run from 08 down to 01 on
    // disk, and the last letter of the user is one byte, E9, in ANSI but two, E9 00, in Unicode.
    // SessionDescription and IPAddress are left alone, so in a new event they stay empty and are
    // written as a zero count.
    static void Fill(TWDBLogEvent& event) {
        event.Category = kLogEventError;
        event.RequestCode = kRequestLoginToSession;
        event.ErrorCode = 501;
        event.Description = u"Login";
        event.LogTimeStamp = 0x0102030405060708;
        event.Version = 21700;
        event.Build = 1;
        event.ProductType = u"LOCAL";
        event.User = u"And\u00E9";
        event.Process = u"qvn";
        event.ThreadID = 7;
        event.SessionID = 9;
        event.SessionName = u"S";
        event.Encrypted = true;
    }
};

// The expected records show the layout. A text is a 4-byte count of characters, not bytes,
// followed by the characters: Login has count 5 in both sets but takes 5 bytes in ANSI and 10 in
// Unicode. Version takes eight bytes, and 21700 appears as C4 54 followed by zeros.
TEST_F(LogManagerTest, FirstEventMakesAFileOfOneFixedRecordInBothCharacterSets) {
    const struct {
        int32_t CharSet;
        int32_t RecordSize;
        std::string Record;
    } cases[] = {
        {0, 512,
         "02000000 03000000 F5010000 05000000 4C6F67696E 0807060504030201 C454000000000000"
         "01000000 05000000 4C4F43414C 04000000 416E64E9 03000000 71766E 07000000 09000000"
         "01000000 53 00000000 00000000 01"},
        {1, 1024,
         "02000000 03000000 F5010000 05000000 4C006F00670069006E00 0807060504030201"
         "C454000000000000 01000000 05000000 4C004F00430041004C00 04000000 41006E006400E900"
         "03000000 710076006E00 07000000 09000000 01000000 5300 00000000 00000000 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.CharSet);
        TempFolder folder;
        {
            LogSession session(folder, c.CharSet);
            EXPECT_EQ(session.Manager.RecordSize(), c.RecordSize);
            TWDBLogEvent event(session.Manager);
            Fill(event);
            session.Manager.WriteEvent(event);
            // The first event went into record 1, so the next one is due in record 2. The header
            // on disk must say the same.
            EXPECT_EQ(session.Manager.NextRecord(), 2);
        }
        const std::vector<uint8_t> bytes = FileBytes(folder.Path() + "/WDBConfig.WDBLog");
        ASSERT_EQ(bytes.size(), 4u + c.RecordSize);
        EXPECT_EQ(HeaderOf(bytes), 2);
        std::vector<uint8_t> expected = Hex(c.Record);
        // The part of the record behind the last field must be zeros, so the expected bytes are
        // filled up to the full record size before the comparison.
        expected.resize(c.RecordSize, 0);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()), expected);

        // A second session has nothing in memory from the writer, so these values can only come
        // from the file.
        LogSession reader(folder, c.CharSet);
        const auto events = ReadAll(reader.Manager);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].User, u"And\u00E9");
        EXPECT_EQ(events[0].LogTimeStamp, 0x0102030405060708);
        EXPECT_EQ(events[0].Version, 21700);
        EXPECT_TRUE(events[0].Encrypted);
    }
}

// Each Unicode record holds its fields as the typed stream writes them, in order, then zeros:
// with every text at (or past) its limit, empty, or cut after a high surrogate, and after a
// longer record in the same place of the writer's buffer.
TEST_F(LogManagerTest, UnicodeRecordsHoldTheTypedFieldsThenZeros) {
    // This text has 31 units, one more than the limit of 30, and its last two form a surrogate
    // pair. A plain cut at 30 would leave half of the pair, so the record must hold only the 29
    // letters.
    const std::u16string surrogates = std::u16string(29, u'x') + u"\xD83D\xDE00";
    struct TTexts {
        const char* Title;
        std::u16string Description, ProductType, User, Process, SessionName, SessionDescription,
            IPAddress;
    };
    const TTexts cases[] = {
        {"every text past its limit", std::u16string(301, u'd'), std::u16string(11, u'p'),
         std::u16string(31, u'u'), std::u16string(31, u'r'), std::u16string(31, u's'),
         std::u16string(61, u'e'), std::u16string(17, u'i')},
        {"empty", u"", u"", u"", u"", u"", u"", u""},
        {"a surrogate pair at the cut", u"D", u"LOCAL", surrogates, u"qvn", surrogates, u"", u"1"},
    };
    LogSession session(Folder, 1);
    TWDBLogEvent event(session.Manager);
    std::vector<std::vector<uint8_t>> expected;
    for (const TTexts& c : cases) {
        Fill(event);
        event.Description = c.Description;
        event.ProductType = c.ProductType;
        event.User = c.User;
        event.Process = c.Process;
        event.SessionName = c.SessionName;
        event.SessionDescription = c.SessionDescription;
        event.IPAddress = c.IPAddress;
        // Gives the three records the error codes -5, -4 and -3, which tells them apart and covers
        // negative numbers as well.
        event.ErrorCode = static_cast<int32_t>(expected.size()) - 5;
        session.Manager.WriteEvent(event);
        // Works out the expected cut separately from the manager. A high surrogate at the end is
        // dropped only when the text was longer than the limit, since only then did the cut split
        // a pair.
        auto cut = [](const std::u16string& text, size_t limit) {
            std::u16string_view view(text);
            view = view.substr(0, std::min(view.size(), limit));
            if (!view.empty() && view.back() >= 0xD800 && view.back() <= 0xDBFF &&
                text.size() > limit) {
                view.remove_suffix(1);
            }
            return view;
        };
        // The order of these calls is the record's field order, and the limits are those the
        // manager must apply. A field added to the record or moved within it has to change here
        // too.
        TWDBMemoryStream typed(kStreamCharSetUnicode);
        typed.WriteInteger(event.Category);
        typed.WriteInteger(event.RequestCode);
        typed.WriteInteger(event.ErrorCode);
        typed.WriteString(cut(c.Description, 300));
        typed.WriteLargeInt(event.LogTimeStamp);
        typed.WriteCurrency(event.Version);
        typed.WriteInteger(event.Build);
        typed.WriteString(cut(c.ProductType, 10));
        typed.WriteString(cut(c.User, 30));
        typed.WriteString(cut(c.Process, 30));
        typed.WriteInteger(event.ThreadID);
        typed.WriteInteger(event.SessionID);
        typed.WriteString(cut(c.SessionName, 30));
        typed.WriteString(cut(c.SessionDescription, 60));
        typed.WriteString(cut(c.IPAddress, 16));
        typed.WriteBoolean(event.Encrypted);
        std::vector<uint8_t> record(typed.Memory(), typed.Memory() + typed.Size());
        // The longest case just fits: 41 bytes of numbers, 28 bytes for seven counts and 476
        // characters of two bytes come to 1021 of 1024. A higher text limit or another field could
        // break this.
        ASSERT_LE(record.size(), 1024u) << c.Title;
        record.resize(1024, 0);
        expected.push_back(std::move(record));
    }
    EXPECT_EQ(expected[0].size(), 1024u);
    const std::vector<uint8_t> bytes = FileBytes(LogPath);
    ASSERT_EQ(bytes.size(), 4u + expected.size() * 1024);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(cases[i].Title);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4 + static_cast<std::ptrdiff_t>(i) * 1024,
                                       bytes.begin() + 4 + static_cast<std::ptrdiff_t>(i + 1) * 1024),
                  expected[i]);
    }
}

// A maximum of 262144 bytes leaves room for 255 records, as (262144 - 4) / 1024 is rounded down.
// Event 256 therefore goes into record 1, the header then says 2, and the file stays at 255
// records.
TEST_F(LogManagerTest, TheRingWrapsAtTheMaximumAndReadsOldestFirst) {
    LogSession session(Folder, 1);
    session.Manager.SetMaxLogFileSize(262144);
    TWDBLogEvent event(session.Manager);
    int changes = 0;
    session.Manager.OnChange = [&](TWDBLockableObject& log) {
        EXPECT_EQ(&log, &session.Log);
        ++changes;
    };
    for (int32_t i = 1; i <= 256; ++i) {
        event.ErrorCode = i;
        session.Manager.WriteEvent(event);
    }
    EXPECT_EQ(changes, 256);
    const std::vector<uint8_t> bytes = FileBytes(LogPath);
    EXPECT_EQ(bytes.size(), 4u + 255 * 1024);
    EXPECT_EQ(HeaderOf(bytes), 2);

    // The reader is given no maximum, yet it must start at record 2 with event 2, go on to event
    // 255 and end with record 1, which holds event 256.
    LogSession reader(Folder, 1);
    const auto events = ReadAll(reader.Manager);
    ASSERT_EQ(events.size(), 255u);
    for (size_t i = 0; i < 254; ++i) {
        ASSERT_EQ(events[i].ErrorCode, static_cast<int32_t>(i) + 2) << "record " << i + 2;
    }
    EXPECT_EQ(events.back().ErrorCode, 256);
}

TEST_F(LogManagerTest, TextsAreCutToTheirLimits) {
    LogSession session(Folder, 1);
    TWDBLogEvent event(session.Manager);
    // The letters change from a to b exactly at the limit of 300, so a cut one character too late
    // would show up as a b.
    event.Description = std::u16string(300, u'a') + std::u16string(100, u'b');
    event.User = std::u16string(31, u'u');
    // This text has 17 characters and the limit is 16, so only the final digit is lost and the
    // colon stays.
    event.IPAddress = u"255.255.255.255:1";
    session.Manager.WriteEvent(event);
    const auto events = ReadAll(session.Manager);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Description, std::u16string(300, u'a'));
    EXPECT_EQ(events[0].User, std::u16string(30, u'u'));
    EXPECT_EQ(events[0].IPAddress, u"255.255.255.255:");
}

// Each pass must start again at the oldest event, whatever position the pass before it reached,
// and must also see an event written by the same session in between.
TEST_F(LogManagerTest, APassReadsTheSameEventsAsThePassBefore) {
    LogSession session(Folder, 1);
    TWDBLogEvent event(session.Manager);
    Fill(event);
    session.Manager.WriteEvent(event);
    session.Manager.WriteEvent(event);
    EXPECT_EQ(ReadAll(session.Manager).size(), 2u);
    EXPECT_EQ(ReadAll(session.Manager).size(), 2u);
    session.Manager.WriteEvent(event);
    EXPECT_EQ(ReadAll(session.Manager).size(), 3u);
}

TEST_F(LogManagerTest, AnAnsiEventTooLongForItsRecordKeepsEveryFieldByShorteningTheDescription) {
    LogSession session(Folder, 0);
    TWDBLogEvent event(session.Manager);
    // With every text at its limit the ANSI record would need 69 + 476 = 545 bytes, 33 more than
    // its 512. Those 33 come off the Description, 300 - 33 = 267, so that the fields behind it are
    // kept.
    event.Description = std::u16string(300, u'd');
    event.ProductType = std::u16string(10, u'p');
    event.User = std::u16string(30, u'u');
    event.Process = std::u16string(30, u'r');
    event.SessionName = std::u16string(30, u'n');
    event.SessionDescription = std::u16string(60, u's');
    event.IPAddress = std::u16string(16, u'i');
    event.SessionID = 77;
    event.Encrypted = true;
    session.Manager.WriteEvent(event);
    // A short event after the overlong one shows that the first stayed inside its own 512 bytes
    // and did not reach into the next record.
    event.Description = u"next";
    session.Manager.WriteEvent(event);
    EXPECT_EQ(FileBytes(LogPath).size(), 4u + 2 * 512);

    const auto events = ReadAll(session.Manager);
    ASSERT_EQ(events.size(), 2u);
    // 69 bytes of numbers and counts + 176 other characters leave 267 for the Description.
    EXPECT_EQ(events[0].Description, std::u16string(267, u'd'));
    EXPECT_EQ(events[0].IPAddress, std::u16string(16, u'i'));
    EXPECT_EQ(events[0].SessionID, 77);
    EXPECT_TRUE(events[0].Encrypted);
    EXPECT_EQ(events[1].Description, u"next");
}

TEST_F(LogManagerTest, AnEmptyLogReadsNothing) {
    LogSession session(Folder, 1);
    session.Manager.Open();
    // Opening creates the file without a header, so an unused log has zero bytes and a reader must
    // take that as no events.
    EXPECT_EQ(FileBytes(LogPath).size(), 0u);
    session.Manager.BeginRead();
    TWDBLogEvent event(session.Manager);
    EXPECT_FALSE(session.Manager.ReadFirstEvent(event));
    // Asking for the next event after the first one failed must also answer false, and the pass
    // must still end with no lock held.
    EXPECT_FALSE(session.Manager.ReadNextEvent(event));
    session.Manager.EndRead();
    EXPECT_EQ(session.Log.LockState(), 0);
}

TEST_F(LogManagerTest, AFileWithoutWriteBitRefusesWritesWith101) {
    {
        // This session is closed before the mode changes, so that the next one has to open the
        // file under the new permissions.
        LogSession session(Folder, 1);
        TWDBLogEvent event(session.Manager);
        session.Manager.WriteEvent(event);
    }
    ASSERT_EQ(::chmod(LogPath.c_str(), 0444), 0);
    LogSession session(Folder, 1);
    TWDBLogEvent event(session.Manager);
    const auto error = ErrorOf([&] { session.Manager.WriteEvent(event); });
    EXPECT_EQ(error.Code, 101);
    EXPECT_EQ(error.Text, "There was an error updating the log WDBConfig (The file is read-only)");
    // The refusal marks the log object read-only and must leave nothing half done: no write in
    // progress, no transaction counted and the file at its one record.
    EXPECT_TRUE(session.Log.IsReadOnly());
    EXPECT_FALSE(session.Manager.Writing());
    EXPECT_EQ(session.Log.TransactionCount(), 0);
    EXPECT_EQ(FileBytes(LogPath).size(), 4u + 1024);
    // Reading a read-only log still works (without locks).
    EXPECT_EQ(ReadAll(session.Manager).size(), 1u);
}

TEST_F(LogManagerTest, AReadOnlyConfigurationRefusesWritesEvenOnAWritableFile) {
    LogSession session(Folder, 1);
    // Here only the flag on the object forbids writing, so the manager has to look at it and not
    // just at whether the file can be opened for writing.
    session.Log.SetReadOnly(true);
    TWDBLogEvent event(session.Manager);
    EXPECT_EQ(ErrorOf([&] { session.Manager.WriteEvent(event); }).Code, 101);
    EXPECT_EQ(FileBytes(LogPath).size(), 0u);
}

TEST_F(LogManagerTest, TwoProcessesWritingAtOnceLeaveEveryRecordWhole) {
    constexpr int kEvents = 500;
    // The child opens its session after the fork, so it has its own descriptors and locks instead
    // of sharing the parent's. It reports 0 only when every event was written, and leaves through
    // _exit so that it does not run on into the rest of the test.
    auto writer = [&](int32_t process) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int code = 1;
            try {
                LogSession session(Folder, 1);
                TWDBLogEvent event(session.Manager);
                event.Process = process == 1 ? u"first" : u"second";
                for (int32_t i = 0; i < kEvents; ++i) {
                    event.ErrorCode = i;
                    // Length and letter both follow from the event number, so a mixed record is
                    // noticed: event 27 must be 127 times the letter b.
                    event.Description =
                        std::u16string(100 + i % 200, static_cast<char16_t>(u'a' + i % 26));
                    session.Manager.WriteEvent(event);
                }
                code = 0;
            } catch (...) {
            }
            ::_exit(code);
        }
        return pid;
    };
    const pid_t first = writer(1);
    const pid_t second = writer(2);
    for (pid_t pid : {first, second}) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<uint8_t> bytes = FileBytes(LogPath);
    EXPECT_EQ(bytes.size(), 4u + 1000 * 1024);
    // 1000 events in a log that has not wrapped leave 1001 as the next record. A lower number
    // would mean that two writers had used the same place.
    EXPECT_EQ(HeaderOf(bytes), 1001);

    LogSession reader(Folder, 1);
    const auto events = ReadAll(reader.Manager);
    ASSERT_EQ(events.size(), 1000u);
    // Holds the next number expected from each process. The two may interleave in any way, but
    // each must count from 0 to 499 without a gap or a repeat.
    int32_t nextOf[2] = {0, 0};
    for (const auto& e : events) {
        const int p = e.Process == u"first" ? 0 : 1;
        ASSERT_TRUE(e.Process == u"first" || e.Process == u"second");
        // Each process's events come back whole and in its own order.
        ASSERT_EQ(e.ErrorCode, nextOf[p]++);
        ASSERT_EQ(e.Description, std::u16string(100 + e.ErrorCode % 200,
                                                static_cast<char16_t>(u'a' + e.ErrorCode % 26)));
    }
    EXPECT_EQ(nextOf[0], kEvents);
    EXPECT_EQ(nextOf[1], kEvents);
}

TEST_F(LogManagerTest, AReaderInAnotherProcessSeesWholeEventsInOrderWhileTheRingWraps) {
    // One process writes through two wraps of a small ring while this one reads passes: every
    // pass must be a run of consecutive events, each whole, ending at the newest written.
    constexpr int32_t kEvents = 700;
    // The ring holds 255 records, so 700 events pass its end twice and leave events 445 to 699.
    constexpr int32_t kRing = (262144 - 4) / 1024;
    auto description = [](int32_t i) {
        return std::u16string(50 + i % 250, static_cast<char16_t>(u'a' + i % 26));
    };
    {
        // The file exists before the reader's first pass.
        LogSession session(Folder, 1);
        session.Manager.Open();
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 1;
        try {
            LogSession session(Folder, 1);
            // Only the writer sets the maximum; the reader has to follow the ring by what it finds
            // in the file.
            session.Manager.SetMaxLogFileSize(262144);
            TWDBLogEvent event(session.Manager);
            for (int32_t i = 0; i < kEvents; ++i) {
                event.ErrorCode = i;
                event.Description = description(i);
                session.Manager.WriteEvent(event);
            }
            code = 0;
        } catch (...) {
        }
        ::_exit(code);
    }
    LogSession reader(Folder, 1);
    auto checkPass = [&] {
        const auto events = ReadAll(reader.Manager);
        ASSERT_LE(events.size(), static_cast<size_t>(kRing));
        for (size_t n = 0; n < events.size(); ++n) {
            ASSERT_EQ(events[n].ErrorCode, events[0].ErrorCode + static_cast<int32_t>(n));
            ASSERT_EQ(events[n].Description, description(events[n].ErrorCode));
        }
        if (!events.empty()) {
            // A full ring once the writer passed it, else everything from the first event.
            ASSERT_EQ(events[0].ErrorCode,
                      std::max<int32_t>(0, events.back().ErrorCode + 1 - kRing));
        }
    };
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child runs, so passes are read against a live
    // writer until it ends.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        checkPass();
        // A failed ASSERT inside the lambda leaves only the lambda. The loop has to look for the
        // failure itself, and it waits for the child before returning so that the child does not
        // outlive the test.
        if (HasFatalFailure()) {
            ::waitpid(pid, &status, 0);
            return;
        }
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The writer has ended, so this pass sees the final state, which must be a full ring closing
    // with the last event.
    checkPass();
    const auto events = ReadAll(reader.Manager);
    ASSERT_EQ(events.size(), static_cast<size_t>(kRing));
    EXPECT_EQ(events.back().ErrorCode, kEvents - 1);
}

// Both threads go through one file manager, so locks between processes would not keep them apart;
// the turns must be settled between the sessions inside the process. A lost or doubled turn would
// show in the file size, in the header or in the order of the codes.
TEST_F(LogManagerTest, SessionsOfOneProcessShareTheFileAndWriteInTurn) {
    TWDBOSFileManager files(nullptr);
    constexpr int kEvents = 200;
    std::vector<std::thread> threads;
    for (int32_t session = 0; session < 2; ++session) {
        threads.emplace_back([&, session] {
            LogSession own(Folder, 0, &files);
            TWDBLogEvent event(own.Manager);
            event.SessionID = session;
            for (int32_t i = 0; i < kEvents; ++i) {
                event.ErrorCode = i;
                own.Manager.WriteEvent(event);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::vector<uint8_t> bytes = FileBytes(LogPath);
    EXPECT_EQ(bytes.size(), 4u + 2 * kEvents * 512);
    EXPECT_EQ(HeaderOf(bytes), 2 * kEvents + 1);
    LogSession reader(Folder, 0, &files);
    int32_t nextOf[2] = {0, 0};
    for (const auto& e : ReadAll(reader.Manager)) {
        // This check also guards the next line, which uses the session number as an index into an
        // array of two.
        ASSERT_TRUE(e.SessionID == 0 || e.SessionID == 1);
        ASSERT_EQ(e.ErrorCode, nextOf[e.SessionID]++);
    }
    EXPECT_EQ(nextOf[0], kEvents);
    EXPECT_EQ(nextOf[1], kEvents);
}

TEST_F(LogManagerTest, AWriterTakesUpTheRingWhereAnotherProcessLeftIt) {
    // Each session opens the file through its own manager, as another process would: what one
    // writes, grows or cuts the other sees only through the file.
    LogSession first(Folder, 1);
    LogSession second(Folder, 1);
    for (LogSession* session : {&first, &second}) {
        // Room for exactly four records: events 1 to 4 fill them, 5 to 7 overwrite records 1 to 3,
        // and the header ends at 4. Record 4 is then the oldest, so a pass gives 4, 5, 6, 7.
        session->Manager.SetMaxLogFileSize(4 + 4 * 1024);
    }
    const std::vector<std::pair<LogSession*, int32_t>> writes = {
        {&first, 1}, {&second, 2}, {&second, 3}, {&first, 4},  // grown by the other
        {&second, 5}, {&second, 6}, {&first, 7},                // wrapped by the other
    };
    // A manager that trusted the position it remembered from its own last write would overwrite
    // the other's events. Event 4, for instance, must go into record 4 although its writer last
    // used record 1.
    for (const auto& [session, code] : writes) {
        TWDBLogEvent event(session->Manager);
        event.ErrorCode = code;
        session->Manager.WriteEvent(event);
    }
    const std::vector<uint8_t> bytes = FileBytes(LogPath);
    EXPECT_EQ(bytes.size(), 4u + 4 * 1024);
    EXPECT_EQ(HeaderOf(bytes), 4);
    LogSession reader(Folder, 1);
    std::vector<int32_t> codes;
    for (const auto& e : ReadAll(reader.Manager)) {
        codes.push_back(e.ErrorCode);
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{4, 5, 6, 7}));
}

TEST_F(LogManagerTest, AFileCutInsideARecordEndsThePassAtTheCut) {
    {
        LogSession session(Folder, 1);
        TWDBLogEvent event(session.Manager);
        for (int32_t i = 1; i <= 3; ++i) {
            event.ErrorCode = i;
            session.Manager.WriteEvent(event);
        }
    }
    // Leaves the header, two whole records and 100 bytes of the third. The header still counts
    // three events, so the reader must also heed the file's length and give no partly filled
    // event.
    ASSERT_EQ(::truncate(LogPath.c_str(), 4 + 2 * 1024 + 100), 0);
    LogSession session(Folder, 1);
    const auto events = ReadAll(session.Manager);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].ErrorCode, 1);
    EXPECT_EQ(events[1].ErrorCode, 2);
}

TEST_F(LogManagerTest, ADamagedHeaderRestartsTheRingAtRecordOne) {
    // As little-endian numbers these are -5, 2147483647 and 0: below the range, far beyond the
    // file's end, and the value just under the first record.
    for (const std::string header : {"FBFFFFFF", "FFFFFF7F", "00000000"}) {
        SCOPED_TRACE(header);
        {
            LogSession session(Folder, 1);
            TWDBLogEvent event(session.Manager);
            event.ErrorCode = 1;
            session.Manager.WriteEvent(event);
            session.Manager.WriteEvent(event);
        }
        {
            // Opening for both input and output keeps the contents, whereas output alone would
            // empty the file. Only the four header bytes are replaced and both records stay.
            std::fstream out(LogPath, std::ios::binary | std::ios::in | std::ios::out);
            const std::vector<uint8_t> value = Hex(header);
            out.write(reinterpret_cast<const char*>(value.data()), 4);
        }
        LogSession session(Folder, 1);
        TWDBLogEvent event(session.Manager);
        event.ErrorCode = 9;
        session.Manager.WriteEvent(event);
        const std::vector<uint8_t> bytes = FileBytes(LogPath);
        // The new event goes into record 1 and the header moves on to 2. The file keeps its two
        // records, so the restart overwrites in place and neither cuts nor extends it.
        EXPECT_EQ(HeaderOf(bytes), 2);
        EXPECT_EQ(bytes.size(), 4u + 2 * 1024);
        // Removes the log so that the next damaged header is again tried on a new file with two
        // records.
        ASSERT_EQ(std::remove(LogPath.c_str()), 0);
    }
}

// The first BeginRead takes the lock and the second only raises the count. The lock must outlast
// the inner EndRead, or a writer could change the records under the outer reader, and it goes with
// the last one.
TEST_F(LogManagerTest, ReadersNestAndTakeTheReadLockOnce) {
    LogSession session(Folder, 1);
    TWDBLogEvent event(session.Manager);
    session.Manager.WriteEvent(event);
    session.Manager.BeginRead();
    session.Manager.BeginRead();
    EXPECT_EQ(session.Manager.ReadCount(), 2);
    EXPECT_EQ(session.Log.LockState(), LockStateBit(kLockTypeRead));
    session.Manager.EndRead();
    EXPECT_EQ(session.Log.LockState(), LockStateBit(kLockTypeRead));
    session.Manager.EndRead();
    EXPECT_EQ(session.Log.LockState(), 0);
    session.Manager.DeleteLogFile();
    EXPECT_FALSE(session.Files.FileExists(platform::text::U16(LogPath)));
}

}  // namespace
}  // namespace wrendb
