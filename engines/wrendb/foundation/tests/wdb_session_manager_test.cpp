/*
 * Tests the session and database managers without a real engine, through small subclasses that
 * supply the abstract operations. The database and session tests count destructions to show that
 * registered objects are freed on close or destruction. The handler tests install callbacks in the
 * session's events and check when progress and status texts reach them. The store tests copy
 * between a stream and a file held in memory; that store logs its calls, so the tests can check
 * the order of begin, end or cancel, and close.
 */
#include "engines/wrendb/foundation/wdb_session_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_database_manager.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_store_manager.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U8;
using testing::ErrorOf;

// Counts its destructions.
class Counted : public TWDBHandleObject {
public:
    explicit Counted(int& destroyed) : FDestroyed(destroyed) {}
    ~Counted() override { ++FDestroyed; }

private:
    int& FDestroyed;
};

// A statement that does nothing and returns fixed answers, enough to be registered, queried for
// its defaults and freed.
class TestStatement : public TWDBStatementManager {
public:
    bool IsSensitive() override { return false; }
    std::u16string GetPlan() override { return {}; }
    int32_t RowsAffected() override { return 0; }
    int64_t ExecutionTime() override { return 0; }
    bool ExecutionFlag() override { return false; }
    TWDBCursor* Execute() override { return nullptr; }

protected:
    std::unique_ptr<TWDBParamValues> CreateParams() override {
        // Params() gets its list from here, so a new statement starts with an empty Unicode list.
        return std::make_unique<TWDBParamValues>(kStreamCharSetUnicode);
    }
};

class TestDatabase : public TWDBDatabaseManager {
public:
    TWDBCursor* OpenTable(std::u16string_view, std::u16string_view, bool, bool) override {
        return nullptr;
    }
    TWDBStatementManager* PrepareStatement(std::u16string_view) override {
        auto* statement = new TestStatement();
        // Registering hands the statement over to the registry, which frees it when the database
        // closes. The caller gets a plain pointer that it must not delete or use after that.
        Statements().Add(*statement, false);
        return statement;
    }
    TWDBProcedureManager* PrepareProcedure(std::u16string_view) override { return nullptr; }
    TWDBScriptManager* PrepareScript(std::u16string_view) override { return nullptr; }
    void StartTransaction(std::span<const std::u16string>, int32_t) override {}
    void CommitTransaction(bool, bool) override {}
    void RollbackTransaction() override {}
};

TEST(DatabaseManagerTest, CloseFreesEverythingStillRegistered) {
    TestDatabase database;
    database.Open();
    EXPECT_TRUE(database.IsOpen());
    int destroyed = 0;
    // The object is passed by reference, but the registry becomes its owner, so the test keeps no
    // pointer and never deletes it.
    database.Cursors().Add(*new Counted(destroyed), false);
    database.Cursors().Add(*new Counted(destroyed), false);
    TWDBStatementManager* statement = database.PrepareStatement(u"SELECT 1");
    EXPECT_TRUE(statement->RequestSensitive);
    EXPECT_EQ(statement->Params().Count(), 0);
    database.Close();
    EXPECT_FALSE(database.IsOpen());
    EXPECT_EQ(destroyed, 2);
    // The statement was the first one registered and so had handle 1, which must be free again
    // after the close.
    EXPECT_FALSE(database.Statements().IsAssigned(1));
    database.Open();
    Counted* cursor = new Counted(destroyed);
    database.Cursors().Add(*cursor, false);
    EXPECT_EQ(cursor->Handle(), 1);  // the registries start empty again
}

// A store of one file held in memory; ReadFile serves up to what is asked.
class MemoryStore : public TWDBStoreManager {
public:
    std::string Content;
    std::string Written;
    std::vector<std::string> Calls;

    void ListFiles(std::u16string_view) override {}
    int64_t BeginReadFile(std::u16string_view) override {
        Calls.push_back("BeginRead");
        // Each read starts at the beginning of the content, which lets a test copy the same file
        // more than once. The size is returned so that the caller knows how much to expect.
        FAt = 0;
        return static_cast<int64_t>(Content.size());
    }
    int32_t ReadFile(TWDBStream& stream, int32_t count) override {
        // The last piece may be shorter than asked: with 150000 bytes and pieces of 65536, the
        // third read serves 18928. At the end of the content the result is 0.
        const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(Content.size() - FAt));
        stream.Write(Content.data() + FAt, n);
        FAt += n;
        return n;
    }
    void CancelReadFile() override { Calls.push_back("CancelRead"); }
    void EndReadFile() override { Calls.push_back("EndRead"); }
    void BeginWriteFile(std::u16string_view) override { Calls.push_back("BeginWrite"); }
    int32_t WriteFile(TWDBStream& stream, int32_t count) override {
        std::string piece(static_cast<size_t>(count), '\0');
        const int32_t n = stream.Read(piece.data(), count);
        // Only the bytes actually read are appended, as the buffer is sized for the full request.
        // Written grows across pieces and is not cleared by BeginWriteFile.
        Written.append(piece, 0, static_cast<size_t>(n));
        return n;
    }
    void CancelWriteFile() override { Calls.push_back("CancelWrite"); }
    void EndWriteFile() override { Calls.push_back("EndWrite"); }
    void CopyFile(std::u16string_view, std::u16string_view) override {}
    void RenameFile(std::u16string_view, std::u16string_view) override {}
    void DeleteFile(std::u16string_view) override {}
    void Close() override {
        Calls.push_back("Close");
        // The base class still has to do its own closing after the call is logged.
        TWDBStoreManager::Close();
    }

private:
    size_t FAt = 0;
};

class TestSession : public TWDBSessionManager {
public:
    // The overrides below give fixed answers or do nothing, apart from the clock, which returns
    // Ticks, and OpenStore.
    int32_t GetCharacterSet() override { return 1; }
    std::u16string GetUserName() override { return u"Admin"; }
    uint32_t GetTickCount() override { return Ticks; }
    uint32_t GetElapsedTicks(uint32_t start, uint32_t stop) override { return stop - start; }
    std::u16string GetCollationName(int32_t) override { return u"ANSI"; }
    void LockSession(uint32_t, int32_t) override {}
    bool TryLockSession(uint32_t, int32_t) override { return true; }
    void UnlockSession() override {}
    void Login(std::u16string_view, std::u16string_view) override {}
    void Logout() override {}
    TWDBDatabaseManager* OpenDatabase(std::u16string_view) override { return nullptr; }
    TWDBStoreManager* OpenStore(std::u16string_view, int32_t, bool) override {
        // The store is a member and is handed out again for each copy, so it has to be reopened
        // after the previous copy closed it. Its call log also carries over, and tests clear it
        // between copies.
        Store.Open();
        return &Store;
    }

    uint32_t Ticks = 0;
    MemoryStore Store;
};

TEST(SessionManagerTest, HandlersDefaultsAndKeys) {
    TestSession a;
    TestSession b;
    // The key is made for each session on its own, so two sessions in one process can be told
    // apart.
    EXPECT_NE(a.Key(), b.Key());
    EXPECT_EQ(a.Key().size(), 38u);
    EXPECT_EQ(a.RecordLockRetryCount, 15);
    EXPECT_EQ(a.RecordLockWaitTime, 100);
    EXPECT_EQ(a.GetProgressTimeInterval(), 1000u);
    std::u16string user = u"u";
    std::u16string password = u"p";
    bool cont = true;
    // Without a login handler the answer is false and the user name is left as it was. Without a
    // progress handler the answer is true, so work continues.
    EXPECT_FALSE(a.DoLogin(user, cont, password));
    EXPECT_EQ(user, u"u");
    EXPECT_TRUE(a.DoProgress(50));
    a.Connect(u"host:1", u"S", u"D");
    EXPECT_TRUE(a.Connected());
    // The first argument of Connect becomes the client identity.
    EXPECT_EQ(a.ClientIdentity(), u"host:1");
    a.Disconnect();
    EXPECT_FALSE(a.Connected());
}

TEST(SessionManagerTest, DebugBreakSilencesTheOtherHandlers) {
    TestSession session;
    int progressCalls = 0;
    int breaks = 0;
    // This handler leaves its continue flag alone, so the true results below are the default
    // answer.
    session.Events.OnProgress = [&](TWDBSessionManager&, int32_t, bool&) { ++progressCalls; };
    session.Events.OnDebugBreak = [&](TWDBSessionManager& s, int32_t position,
                                      const EWDBException* error, bool flag) {
        ++breaks;
        EXPECT_EQ(position, 7);
        EXPECT_EQ(error, nullptr);
        EXPECT_TRUE(flag);
        // While the debug handler runs, the other handlers are set aside. Otherwise work done in
        // the debugger, such as this progress call, would call back into the application.
        EXPECT_TRUE(s.DoProgress(10));  // reaches no handler
    };
    session.DoDebugBreak(7, nullptr, true);
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(progressCalls, 0);
    // The progress handler is back in place once the break has returned, and the same call now
    // reaches it.
    EXPECT_TRUE(session.DoProgress(10));
    EXPECT_EQ(progressCalls, 1);
    // Restored also when the handler raises.
    session.Events.OnDebugBreak = [](TWDBSessionManager&, int32_t, const EWDBException*, bool) {
        throw std::runtime_error("stop");
    };
    // The exception must leave DoDebugBreak, but not before the handlers that were set aside are
    // put back; if they were lost, the session would stay silent from then on.
    EXPECT_THROW(session.DoDebugBreak(1, nullptr, false), std::runtime_error);
    EXPECT_TRUE(static_cast<bool>(session.Events.OnProgress));
}

TEST(SessionManagerTest, ProgressReportsReachAHandlerAndTicksCountWithout) {
    // The outermost operation reports its start and finish to a handler, one installed while it
    // runs included; without a handler nothing is reported, yet levels and ticks are kept.
    for (const bool handler : {false, true}) {
        SCOPED_TRACE(handler);
        TestSession session;
        std::vector<int32_t> reports;
        const auto record = [&](TWDBSessionManager&, int32_t percent, bool& cont) {
            reports.push_back(percent);
            // Asks to stop at each report. The start ignores this answer, while an update returns
            // it to its caller.
            cont = false;
        };
        if (handler) {
            session.Events.OnProgress = record;
        }
        session.Ticks = 100;
        session.StartProgress();
        session.StartProgress();
        EXPECT_EQ(session.Progress().Level(), 2);
        // Ends the inner operation, which brings the level back to 1 without a report, so the
        // update below counts as the outermost one.
        session.FinishProgress();
        session.Ticks = 2100;
        // 2000 ticks have passed since the start, more than the interval of 1000, so the update is
        // due. With the handler it reports 40 and returns false; without one there is nobody to
        // stop the work and it returns true.
        EXPECT_EQ(session.UpdateProgressPercent(40), !handler);
        EXPECT_EQ(session.GetElapsedTime(), 0u);
        session.FinishProgress();
        session.FinishProgress();  // nothing runs: no report
        EXPECT_EQ(session.Progress().Level(), 0);
        EXPECT_EQ(session.GetElapsedTime(), 2000u);
        // The percentage is completed even when no handler is there to see it.
        EXPECT_EQ(session.Progress().Info().PercentDone, 100);
        EXPECT_EQ(reports, handler ? (std::vector<int32_t>{0, 40, 100}) : std::vector<int32_t>{});

        reports.clear();
        session.Events.OnProgress = nullptr;
        session.StartProgress();
        // The handler arrives after the start was passed over in silence, so it sees the finish
        // and no 0. The clock went from 2100 to 2150, which gives the 50 ticks checked below.
        session.Events.OnProgress = record;
        session.Ticks = 2150;
        session.FinishProgress();
        EXPECT_EQ(reports, std::vector<int32_t>{100});
        EXPECT_EQ(session.GetElapsedTime(), 50u);
    }
}

TEST(SessionManagerTest, StatusTextsAreWantedOnlyWhereTheyArrive) {
    TestSession session;
    int32_t received = 0;
    // Each row: progress operations running, atOuterLevel, handler installed; wanted exactly
    // when a sent text reaches the handler.
    struct TCase {
        int32_t Level;
        bool AtOuterLevel;
        bool Handler;
        bool Wanted;
    };
    // With a handler, level 0 accepts a text whatever the flag says, level 1 accepts it only with
    // the flag set, and level 2 refuses it. Without a handler the text is not wanted, so a caller
    // can skip building it.
    for (const TCase& c : {TCase{0, false, false, false}, TCase{0, false, true, true},
                           TCase{0, true, true, true}, TCase{1, false, true, false},
                           TCase{1, true, true, true}, TCase{1, true, false, false},
                           TCase{2, true, true, false}}) {
        SCOPED_TRACE(::testing::Message() << c.Level << c.AtOuterLevel << c.Handler);
        session.Events.OnStatusMessage = nullptr;
        if (c.Handler) {
            session.Events.OnStatusMessage = [&](TWDBSessionManager&, std::u16string_view) {
                ++received;
            };
        }
        for (int32_t i = 0; i < c.Level; ++i) {
            session.StartProgress();
        }
        received = 0;
        EXPECT_EQ(session.StatusMessageWanted(c.AtOuterLevel), c.Wanted);
        // Sends the text as well, so that the prediction and the actual delivery cannot drift
        // apart.
        session.StatusMessage(u"text", c.AtOuterLevel);
        EXPECT_EQ(received, c.Wanted ? 1 : 0);
        // The rows share one session, so the level has to return to 0 before the next row starts.
        for (int32_t i = 0; i < c.Level; ++i) {
            session.FinishProgress();
        }
    }
}

TEST(SessionManagerTest, StoreFilesCopyWithProgressAndMessages) {
    TestSession session;
    std::vector<std::string> messages;
    session.Events.OnStatusMessage = [&](TWDBSessionManager&, std::u16string_view text) {
        messages.push_back(U8(text));
    };
    // At 65536 bytes a piece this takes three reads: two full ones and a last one of 18928. A copy
    // that handled just one piece would come up short.
    session.Store.Content = std::string(150000, 'x');
    TWDBMemoryStream out(kStreamCharSetRaw);
    session.SaveStoreFileToStream(u"Backups", u"QVN.WDBBkp", out);
    EXPECT_EQ(out.Size(), 150000);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Copying the file QVN.WDBBkp in the store Backups...");
    EXPECT_EQ(messages[1], "The file QVN.WDBBkp in the store Backups was copied successfully");
    // The read is ended before the store is closed, and CancelRead does not appear after a full
    // copy.
    EXPECT_EQ(session.Store.Calls, (std::vector<std::string>{"BeginRead", "EndRead", "Close"}));

    // A progress handler that stops: one piece, then "did not complete", no exception.
    messages.clear();
    session.Store.Calls.clear();
    // The clock stands still in this test, so with the default interval of 1000 no update would be
    // due. An interval of 0 makes each one due.
    session.SetProgressTimeInterval(0);
    session.Events.OnProgress = [](TWDBSessionManager&, int32_t percent, bool& cont) {
        // Goes on at the starting report of 0 and stops at the first report above it. One piece of
        // 65536 out of 150000 bytes is about 43 percent, so the copy ends there.
        cont = percent == 0;
    };
    TWDBMemoryStream partial(kStreamCharSetRaw);
    session.SaveStoreFileToStream(u"Backups", u"QVN.WDBBkp", partial);
    // The piece already written stays in the output stream; stopping does not take it back.
    EXPECT_EQ(partial.Size(), 65536);
    EXPECT_EQ(messages.back(), "The copy of the file QVN.WDBBkp in the store Backups did not complete");
    session.Events.OnProgress = nullptr;

    // A file of 0 bytes copies nothing and succeeds.
    messages.clear();
    session.Store.Content.clear();
    TWDBMemoryStream empty(kStreamCharSetRaw);
    session.SaveStoreFileToStream(u"Backups", u"empty", empty);
    EXPECT_EQ(empty.Size(), 0);
    EXPECT_EQ(messages.back(), "The file empty in the store Backups was copied successfully");

    // Loading: the stream's remaining bytes go into the store file.
    session.Store.Calls.clear();
    TWDBMemoryStream in(kStreamCharSetRaw);
    const std::string data(70000, 'y');
    in.Write(data.data(), static_cast<int32_t>(data.size()));
    // Writing left the position at the end, and loading takes what remains from the current
    // position, so without the rewind there would be nothing to copy.
    in.SetPosition(0);
    session.LoadStoreFileFromStream(u"Backups", u"up.WDBUpd", in);
    // The 70000 bytes are more than one piece of 65536, so the parts must arrive complete and in
    // order.
    EXPECT_EQ(session.Store.Written, data);
    EXPECT_EQ(session.Store.Calls, (std::vector<std::string>{"BeginWrite", "EndWrite", "Close"}));
}

TEST(SessionManagerTest, StoreErrorsCancelTheCopy) {
    TestSession session;
    std::vector<std::string> messages;
    session.Events.OnStatusMessage = [&](TWDBSessionManager&, std::u16string_view text) {
        messages.push_back(U8(text));
    };
    session.Store.Content = "abc";
    // An output stream whose writes come up short.
    class ShortStream : public TWDBMemoryStream {
    public:
        ShortStream() : TWDBMemoryStream(kStreamCharSetRaw) {}
        int32_t Write(const void* buffer, int32_t count) override {
            // Stores one byte less than asked and returns that smaller count. For the content abc
            // it reports 2 of 3, which the copy must notice by comparing the counts.
            return TWDBMemoryStream::Write(buffer, count - 1);
        }
    } out;
    const auto error = ErrorOf([&] { session.SaveStoreFileToStream(u"B", u"f", out); });
    EXPECT_EQ(error.Code, 1306);
    EXPECT_EQ(error.Text, "Error with the store B (Error writing the file f to the output stream)");
    // A failed copy cancels the read where a complete one would end it, and still closes the
    // store. Without the close an error would leave the store open.
    EXPECT_EQ(session.Store.Calls,
              (std::vector<std::string>{"BeginRead", "CancelRead", "Close"}));
    // The closing status text is sent on failure too, in addition to the exception that reaches
    // the caller.
    EXPECT_EQ(messages.back(), "The copy of the file f in the store B did not complete");
    // StoreReadError raises the exception itself, so it can be tested without making a read fail.
    EXPECT_EQ(ErrorOf([&] { session.StoreReadError(u"B", u"f"); }).Text,
              "Error with the store B (Error reading from the file f)");
}

TEST(SessionManagerTest, DestroyingASessionFreesItsObjects) {
    // The counter is declared outside the block because the destructors write to it while the
    // session is being destroyed at the closing brace.
    int destroyed = 0;
    {
        TestSession session;
        // One object goes into each of three separate registries. Nothing is closed or logged out
        // here, so the destructor alone has to free them.
        session.Cursors().Add(*new Counted(destroyed), false);
        session.Databases().Add(*new Counted(destroyed), false);
        session.Scripts().Add(*new Counted(destroyed), false);
    }
    EXPECT_EQ(destroyed, 3);
}

}  // namespace
}  // namespace wrendb
