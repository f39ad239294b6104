/*
 * Runs local sessions end to end against a configuration folder on disk: connecting, logging in
 * and out, switching users, opening databases and stores, locking and logging. A typical test
 * takes a session from the fixture, drives it, and checks the error caught by ErrorOf or the
 * records that Events reads back from the log. The steps build on one another: a connect creates
 * the managers and the configuration, a login needs both, opening needs a login, and a disconnect
 * takes the managers away again. Sessions share state through the files in the folder, so the
 * checks on locks, thread ids and outside changes fork a child with an engine of its own on the
 * same folder.
 */
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/change_stamp_check.h"
#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_data_types.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_log_manager.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/wdb_config_manager.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"

namespace wrendb {
namespace {

// Registered while globals are initialized, before the tests run. GoogleTest takes ownership of
// the environment, so it is not deleted here, and the pointer exists just to force the
// registration.
[[maybe_unused]] ::testing::Environment* const kChangeStampCheck =
    ::testing::AddGlobalTestEnvironment(new testing::ChangeStampCheck);

using testing::ErrorOf;
using testing::LoggedEvent;
using testing::SessionFixture;

// An unknown pair, an empty pair and a known user with a wrong password share this text, so the
// message does not tell which half was wrong.
constexpr const char* kIncorrect = "Login failed (The user name or password is incorrect)";

class LocalSessionTest : public SessionFixture {};

// Runs body in a forked child, on a session of its own connected to the configuration in
// folder: the child's process id, or 0 when the child failed.
pid_t RunInChildSession(const std::string& folder,
                        const std::function<void(testing::TestSession& session)>& body) {
    // The child builds a new engine and session instead of using those copied from the parent, so
    // it meets the parent's sessions through the files in the folder, as a separate program would.
    const pid_t child = ::fork();
    if (child == 0) {
        // Stays 1 unless body returns, so an exception from the engine, the connect or body itself
        // becomes a failing exit code. A GoogleTest failure recorded in the child does not reach
        // the parent, which is why a body reports failure by throwing. The session and engine are
        // destroyed when the try block ends, before _exit, which skips the exit handlers and
        // stream flushing copied from the parent.
        int code = 1;
        try {
            auto engine = TWDBEngineManager::New<TWDBEngineManager>();
            testing::TestSession session(*engine);
            session.Settings().SetConfigPath(platform::text::U16(folder));
            session.Connect(u"host:2", u"Other", u"");
            body(session);
            code = 0;
        } catch (...) {
        }
        ::_exit(code);
    }
    // Waiting here means the child has ended before the caller goes on: what it wrote is in the
    // files, and the locks it held went with its process.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal did not exit normally, so it counts as failed too. The id of a
    // child that succeeded is returned because it also names the child's main thread.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? child : 0;
}

TEST_F(LocalSessionTest, ConnectOnAnEmptyFolderMakesTheThreeFilesAndAdministratorLogsIn) {
    auto session = Connected();
    for (const char* name : {"WDBConfig.WDBCfg", "WDBConfig.WDBLck", "WDBConfig.WDBLog"}) {
        EXPECT_TRUE(Exists(name)) << name;
    }
    // System is a user of every new configuration, but an empty password does not let anyone in as
    // System.
    EXPECT_EQ(ErrorOf([&] { session->Login(u"System", u""); }).Text, kIncorrect);
    EXPECT_FALSE(session->IsLoggedIn());
    session->Login(u"administrator", u"Kp7Wornbex");
    EXPECT_TRUE(session->IsLoggedIn());
    // The login name matches without regard to case, and the session reports the spelling stored
    // in the configuration, not the one typed.
    EXPECT_EQ(session->GetUserName(), u"Administrator");
    EXPECT_NE(session->ConfigurationDatabase(), nullptr);
    session->Disconnect();
    EXPECT_FALSE(session->ManagersCreated());
    // Reconnecting reads the file it made.
    session->Connect(u"host:1", u"Test", u"");
    // Succeeds against the file written by the first connect, so the administrator must have been
    // saved there and not just held in memory.
    session->Login(u"Administrator", u"Kp7Wornbex");
    EXPECT_TRUE(session->IsLoggedIn());
}

// The "Configuration" database is made at its first use, whichever way reaches it first, as
// one manager whose catalog stays in memory; a disconnect lets it go.
TEST_F(LocalSessionTest, TheConfigurationDatabaseIsOneManagerWhicheverWayItIsFirstReached) {
    auto session = Connected();
    session->Login(u"Administrator", u"Kp7Wornbex");
    TWDBLocalDatabaseManager& opened = session->OpenDatabaseEx(u"Configuration", 1);
    // Compared by address: an equal but separate manager would mean that the two ways in had each
    // made their own.
    EXPECT_EQ(session->ConfigurationDatabase(), &opened);
    EXPECT_TRUE(opened.Catalog().Transient());
    opened.CloseDatabase(false);
    EXPECT_TRUE(opened.IsOpen());  // its own open stands until the disconnect
    session->Disconnect();
    EXPECT_EQ(session->ConfigurationDatabase(), nullptr);
}

TEST_F(LocalSessionTest, AnEmptyConfigurationPathLeavesNoManagers) {
    auto session = NewSession();
    session->Settings().SetConfigPath(u"");
    const auto error = ErrorOf([&] { session->Connect(u"host:1", u"Test", u""); });
    EXPECT_EQ(error.Code, kErrorConfiguration);
    EXPECT_EQ(error.Text, "The configuration path is empty");
    // The connect fails part of the way through, so each piece it may already have set up is
    // checked: the connected flag, the managers and the configuration.
    EXPECT_FALSE(session->Connected());
    EXPECT_FALSE(session->ManagersCreated());
    EXPECT_FALSE(session->HasConfig());
}

TEST_F(LocalSessionTest, AConfigurationThatCannotBeReadLeavesTheSessionClosed) {
    {
        // Leaves behind a configuration encrypted with a password that the next session does not
        // have. The block ends the writer before that session connects, so its slot is free again.
        auto writer = NewSession();
        writer->Settings().SetEncryptionPassword(u"another");
        writer->Connect(u"host:1", u"Test", u"");
    }
    auto session = NewSession();
    const auto error = ErrorOf([&] { session->Connect(u"host:1", u"Test", u""); });
    EXPECT_EQ(error.Code, kErrorMetadata) << error.Text;
    EXPECT_FALSE(session->Connected());
    EXPECT_FALSE(session->ManagersCreated());
    // Its session slot went with it.
    auto next = NewSession();
    next->Settings().SetEncryptionPassword(u"another");
    next->Connect(u"host:1", u"Test", u"");
    // The failed session object still exists here, so the connect itself must have given its slot
    // back. Had it kept slot 1, this session would get 2.
    EXPECT_EQ(next->ConfigLockManager()->GetSessionSlot(), 1);
}

TEST_F(LocalSessionTest, SettingsRefuseChangesOnlyWhileConnected) {
    // The engine runs through the whole test, which shows that it is the session's connection, and
    // not a running engine, that closes the settings: the same call passes before the connect,
    // fails during it and passes after the disconnect.
    Engine->Start();
    auto session = NewSession();
    session->Settings().SetMaxLogFileSize(1 << 20);
    session->Connect(u"host:1", u"Test", u"");
    EXPECT_EQ(ErrorOf([&] { session->Settings().SetMaxLogFileSize(1 << 21); }).Code,
              kErrorEngineOpen);
    session->Disconnect();
    session->Settings().SetMaxLogFileSize(1 << 21);
    session.reset();
    Engine->Stop();
}

TEST_F(LocalSessionTest, LoginFailuresFollowTheHandler) {
    // Used by the two cases whose handler never gives a right pair; the limit behind it is three
    // attempts for one Login call.
    const std::string tooMany =
        "Login failed (The maximum number of login attempts has been exceeded)";
    const struct {
        const char* Title;
        std::u16string Name;
        std::u16string Password;
        // Answers of the handler: handled, then continue; none: no handler.
        std::function<void(bool&, std::u16string&, bool&, std::u16string&)> Handler;
        // Empty when the login must succeed.
        std::string Expected;
        // The pair passed to Login counts as an attempt unless both halves are empty. With a wrong
        // pair, one of the three attempts is spent before the handler is asked, leaving 2 calls;
        // with an empty pair the handler supplies all three, giving 3 calls.
        int32_t ExpectedCalls;
    } cases[] = {
        {"both empty, no handler", u"", u"", nullptr, kIncorrect, 0},
        {"wrong pair, no handler", u"Administrator", u"wrong", nullptr, kIncorrect, 0},
        {"handler always wrong", u"Administrator", u"wrong",
         [](bool& handled, std::u16string& name, bool&, std::u16string& password) {
             handled = true;
             name = u"Administrator";
             password = u"still wrong";
         },
         tooMany, 2},
        {"handler asked from the start", u"", u"",
         [](bool& handled, std::u16string& name, bool&, std::u16string& password) {
             handled = true;
             name = u"Administrator";
             password = u"still wrong";
         },
         tooMany, 3},
        {"handler clears continue", u"", u"",
         [](bool& handled, std::u16string&, bool& cont, std::u16string&) {
             handled = true;
             cont = false;
         },
         "Login failed (Login aborted)", 1},
        {"handler gives the right pair", u"", u"",
         [](bool& handled, std::u16string& name, bool&, std::u16string& password) {
             handled = true;
             name = u"Administrator";
             password = u"Kp7Wornbex";
         },
         "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        // A new session for each case, so neither a handler nor a count of attempts carries over
        // from the case before.
        auto session = Connected();
        int32_t calls = 0;
        // A case built with nullptr holds an empty function, which tests false. OnLogin is then
        // left unset, and a wrong pair fails at once without another attempt.
        if (c.Handler) {
            session->Events.OnLogin = [&](TWDBSessionManager&, bool& handled, std::u16string& name,
                                          bool& cont, std::u16string& password) {
                ++calls;
                c.Handler(handled, name, cont, password);
            };
        }
        const auto error = ErrorOf([&] { session->Login(c.Name, c.Password); });
        if (c.Expected.empty()) {
            // ErrorOf gives the code -1 when the call threw nothing.
            EXPECT_EQ(error.Code, -1) << error.Text;
            EXPECT_TRUE(session->IsLoggedIn());
        } else {
            EXPECT_EQ(error.Code, kErrorLoginFailed);
            EXPECT_EQ(error.Text, c.Expected);
            EXPECT_FALSE(session->IsLoggedIn());
            // A failed login must not leave a half-set user behind: the id is back at 0, the value
            // for nobody.
            EXPECT_EQ(session->CurrentUserID(), 0);
        }
        EXPECT_EQ(calls, c.ExpectedCalls);
    }
}

TEST_F(LocalSessionTest, LoginAndLogoutAreLoggedWithTheSessionsSource) {
    auto session = Connected();
    EXPECT_EQ(ErrorOf([&] { session->Login(u"Administrator", u"wrong"); }).Code, kErrorLoginFailed);
    session->Login(u"Administrator", u"Kp7Wornbex");
    session->Logout();
    const std::vector<LoggedEvent> events = Events(*session);
    // One record each for the failed login, the login and the logout. The connect adds none, so
    // the indexes below can be fixed.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].Category, kLogEventError);
    EXPECT_EQ(events[0].RequestCode, kRequestLoginToSession);
    EXPECT_EQ(events[0].ErrorCode, kErrorLoginFailed);
    EXPECT_EQ(events[0].Description, kIncorrect);
    EXPECT_EQ(events[1].Category, kLogEventInformation);
    EXPECT_EQ(events[1].RequestCode, kRequestLoginToSession);
    EXPECT_EQ(events[1].User, "Administrator");
    EXPECT_EQ(events[1].Description, "User Administrator logged in");
    EXPECT_EQ(events[2].Category, kLogEventInformation);
    EXPECT_EQ(events[2].RequestCode, kRequestLogoutFromSession);
    EXPECT_EQ(events[2].Description, "User Administrator logged out");
    for (const LoggedEvent& event : events) {
        EXPECT_EQ(event.Version, 21700);
        EXPECT_EQ(event.Build, 1);
        EXPECT_EQ(event.ProductType, "LOCAL");
        // No record holds the password.
        EXPECT_EQ(event.Description.find("Kp7Wornbex"), std::string::npos);
        EXPECT_EQ(event.Description.find("wrong"), std::string::npos);
    }
}

// A record names the system thread that wrote it: each thread of the process its own, and a
// forked child's thread its own too, although the thread it was forked from had logged before.
// The logged-in user's lock is free to other processes once the session ends, whether it
// logged out first or Disconnect did, and whether or not another session of the process keeps
// the configuration's lock file open.
TEST_F(LocalSessionTest, TheUserIsFreeToOtherProcessesOnceTheSessionEnds) {
    // Tries to lock the Administrator for exclusive use from another process, with a timeout of 0.
    // A logged-in session holds its user for shared access, which shuts out an exclusive lock, so
    // the result is true just when no such session is left. The child connects but does not log
    // in, as its own login would take a lock on the same user.
    const auto childLocksAdministrator = [&] {
        return RunInChildSession(Folder.Path(), [](testing::TestSession& forked) {
            auto* user = forked.Config().Users().FindByName(u"Administrator", false);
            if (user == nullptr || !forked.ConfigLockManager()->LockObject(
                                       static_cast<TWDBUser&>(*user), kLockTypeExclusive, 0)) {
                // An exception is how the body tells RunInChildSession that it failed; the parent
                // then sees 0 and the lambda gives false.
                throw std::runtime_error("not locked");
            }
        }) != 0;
    };
    {
        auto session = LoggedIn();
        // Shows that the probe can fail. Without this, the checks below would pass even if a login
        // locked nothing.
        EXPECT_FALSE(childLocksAdministrator());
    }
    struct Case {
        bool LogsOutFirst;
        bool AnotherSessionStays;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(::testing::Message() << c.LogsOutFirst << c.AnotherSessionStays);
        std::unique_ptr<testing::TestSession> other;
        // This session connects without logging in, so it holds the lock file open but has no hold
        // on the user. It is declared before the one under test and so is still connected when the
        // child tries the lock.
        if (c.AnotherSessionStays) {
            other = Connected();
        }
        auto session = LoggedIn();
        if (c.LogsOutFirst) {
            session->Logout();
        }
        // The session object lives on past this call, so the lock must be given up by the
        // disconnect or the logout before it, not by the destructor.
        session->Disconnect();
        EXPECT_TRUE(childLocksAdministrator());
    }
}

// Four records from three threads in two processes. The main thread writes before and after the
// second thread, and the child writes last, so an id remembered once for the process, or carried
// over by the fork, would put a wrong writer on at least one record.
TEST_F(LocalSessionTest, EachRecordNamesTheThreadThatWroteIt) {
    auto session = Connected();
    auto threadID = [] { return static_cast<int32_t>(::syscall(SYS_gettid)); };
    session->LogEvent(kLogEventError, 150, u"main", kErrorObjectLock);
    int32_t other = 0;
    std::thread([&] {
        session->LogEvent(kLogEventError, 150, u"thread", kErrorObjectLock);
        // Taken inside the thread, as the id belongs to it alone. The join below makes the value
        // visible to the main thread before it is read.
        other = threadID();
    }).join();
    session->LogEvent(kLogEventError, 150, u"main again", kErrorObjectLock);
    const pid_t child = RunInChildSession(Folder.Path(), [](testing::TestSession& forked) {
        forked.LogEvent(kLogEventError, 150, u"child", kErrorObjectLock);
    });
    ASSERT_NE(child, 0);
    std::map<std::u16string, int32_t> writers;
    TWDBLocalLogManager& log = *session->LogManager();
    TWDBLogEvent event(log);
    // The events are read between BeginRead and EndRead, starting with ReadFirstEvent; each call
    // fills the same event object and returns false when there are no more. Keying by description
    // makes the comparison independent of the order in the file.
    log.BeginRead();
    for (bool more = log.ReadFirstEvent(event); more; more = log.ReadNextEvent(event)) {
        writers[event.Description] = event.ThreadID;
    }
    log.EndRead();
    // On Linux the thread id of a process's main thread equals its process id, so the value
    // returned for the child is also the writer expected for its record.
    const std::map<std::u16string, int32_t> expected = {
        {u"main", threadID()}, {u"thread", other}, {u"main again", threadID()}, {u"child", child}};
    EXPECT_EQ(writers, expected);
}

TEST_F(LocalSessionTest, RowConflictsAreWarningsAndFollowTheLogCategories) {
    for (bool warnings : {true, false}) {
        SCOPED_TRACE(warnings);
        auto session = NewSession();
        uint8_t categories = 0;
        // Information is left out of the mask in both rounds, so the record of the login is not
        // written and the counts below cover just the three calls to LogEvent.
        IncludeLogCategory(categories, kLogEventError);
        if (warnings) {
            IncludeLogCategory(categories, kLogEventWarning);
        }
        session->Settings().SetLogCategories(categories);
        session->Connect(u"host:1", u"Test", u"");
        session->Login(u"Administrator", u"Kp7Wornbex");
        session->PushCurrentUser();
        session->SetCurrentUser(u"System");
        // Passed in as errors, but the two row conflicts are filed as warnings because of their
        // error codes. The category is changed before the mask is applied: with warnings off, both
        // are dropped although errors are on, which leaves 1 record instead of 3.
        session->LogEvent(kLogEventError, 150, u"modified", kErrorRowModified);
        session->LogEvent(kLogEventError, 150, u"not visible", kErrorRowNotVisible);
        session->LogEvent(kLogEventError, 150, u"an error", kErrorObjectLock);
        session->PopCurrentUser();
        std::vector<LoggedEvent> events = Events(*session);
        ASSERT_EQ(events.size(), warnings ? 3u : 1u);
        if (warnings) {
            EXPECT_EQ(events[0].Category, kLogEventWarning);
            EXPECT_EQ(events[1].Category, kLogEventWarning);
        }
        EXPECT_EQ(events.back().Category, kLogEventError);
        // Run as System, the records still name the logged-in user.
        EXPECT_EQ(events.back().User, "Administrator");
        // The session ends before its log is removed, and the second round then starts with an
        // empty log. Otherwise its count would include the three records of the first.
        session.reset();
        std::filesystem::remove(Folder.Path() + "/WDBConfig.WDBLog");
    }
}

TEST_F(LocalSessionTest, UserStackKeepsTheLoggedInUserAsTheSessionsName) {
    auto session = LoggedIn();
    EXPECT_TRUE(session->IsAdministratorUser());
    EXPECT_FALSE(session->IsSystemUser());
    // With nothing pushed there is no user beneath the current one, so the result is null.
    EXPECT_EQ(session->GetStackTopUser(), nullptr);
    session->PushCurrentUser();
    session->SetCurrentUser(u"System");
    EXPECT_TRUE(session->IsSystemUser());
    EXPECT_EQ(session->GetUserName(), u"Administrator");
    // After one push the top of the stack is the user who was current before it. CurrentUser
    // changes with SetCurrentUser, while this and GetUserName stay at Administrator.
    ASSERT_NE(session->GetStackTopUser(), nullptr);
    EXPECT_EQ(session->GetStackTopUser()->GetName(), u"Administrator");
    session->PopCurrentUser();
    EXPECT_FALSE(session->IsSystemUser());
}

// A popped level's memory is reused by the next push: nothing of its last user may show.
TEST_F(LocalSessionTest, AUserStackLevelPushedAgainShowsNothingOfItsLastUse) {
    auto session = LoggedIn();
    session->PushCurrentUser();
    // The two names differ in length on purpose: a string usually keeps a short name inside itself
    // and a long one on the heap, so the levels are reused after holding both kinds.
    session->SetCurrentUser(u"A user name longer than a short string");
    session->PushCurrentUser();
    session->SetCurrentUser(u"B");
    EXPECT_EQ(session->CurrentUser(), u"B");
    EXPECT_EQ(session->StackTopUser(), u"A user name longer than a short string");
    session->PopCurrentUser();
    session->PopCurrentUser();
    EXPECT_EQ(session->UserStackDepth(), 0);
    EXPECT_EQ(session->CurrentUser(), u"Administrator");
    EXPECT_EQ(session->StackTopUser(), u"");
    // A push starts the new level with the user who is current at that moment. After two pushes
    // the current user and the one beneath are therefore both Administrator, with no trace of B or
    // the long name.
    session->PushCurrentUser();
    session->PushCurrentUser();
    EXPECT_EQ(session->UserStackDepth(), 2);
    EXPECT_EQ(session->CurrentUser(), u"Administrator");
    EXPECT_EQ(session->StackTopUser(), u"Administrator");
    session->RunAsUser(u"C", [&] {
        EXPECT_EQ(session->UserStackDepth(), 3);
        EXPECT_EQ(session->CurrentUser(), u"C");
        EXPECT_EQ(session->StackTopUser(), u"Administrator");
        // The argument is the name held in the current level, so the level that RunAsUser pushes
        // must take it over without disturbing it. Both the current user and the one beneath are
        // then C.
        session->RunAsUser(session->CurrentUser(), [&] {
            EXPECT_EQ(session->CurrentUser(), u"C");
            EXPECT_EQ(session->StackTopUser(), u"C");
        });
    });
    EXPECT_EQ(session->UserStackDepth(), 2);
    EXPECT_EQ(session->CurrentUser(), u"Administrator");
    session->PopCurrentUser();
    session->PopCurrentUser();
    // Set on an empty stack pushes a level; a failing body still pops its level.
    session->SetCurrentUser(u"D");
    EXPECT_EQ(session->UserStackDepth(), 1);
    EXPECT_EQ(session->CurrentUser(), u"D");
    EXPECT_EQ(session->StackTopUser(), u"Administrator");
    // The exception passes through RunAsUser to the caller, and the level for E is still removed:
    // depth and user are those of D again.
    EXPECT_THROW(session->RunAsUser(u"E", [] { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_EQ(session->UserStackDepth(), 1);
    EXPECT_EQ(session->CurrentUser(), u"D");
    session->PopCurrentUser();
    // The pop before this one removed the level of D. This one finds the stack empty and changes
    // nothing, so the depth stays 0 and does not turn negative.
    session->PopCurrentUser();
    EXPECT_EQ(session->UserStackDepth(), 0);
    EXPECT_EQ(session->CurrentUser(), u"Administrator");
}

// CurrentUser hands out the name where the session keeps it: a level pushed while a caller
// holds it leaves it intact, and another login shows at once, in the stack and in the log.
TEST_F(LocalSessionTest, TheCurrentUserIsTheLoginOfTheMomentThroughDeepSwitches) {
    auto session = LoggedIn();
    // The later login as Clerk needs a user complete with a lock slot, so the object is fully set
    // up before it is added and the update ends.
    session->ConfigManager()->BeginUpdate();
    std::unique_ptr<TWDBConfigObject> item = session->Config().Users().NewItem();
    item->SetName(u"Clerk");
    static_cast<TWDBUser&>(*item).SetPassword(u"pw");
    // Without a slot of its own the user could not be locked, and the login below would fail with
    // the lock error.
    static_cast<TWDBUser&>(*item).SetLockSlot(session->Config().NextUserLockSlot());
    session->Config().Users().Add(std::move(item));
    session->ConfigManager()->EndUpdate();
    // Short names live inside the level itself: a level that moved would show garbage.
    for (std::u16string_view name : {u"Ab", u"A user name longer than a short string"}) {
        int deepest = 0;
        // Held in a std::function so that the lambda can call itself by name. Each step passes the
        // session's own current name to RunAsUser, so growth of the stack happens while a caller
        // still refers to a level in it.
        std::function<void(int)> nest = [&](int level) {
            EXPECT_EQ(session->CurrentUser(), name) << level;
            if (level == 40) {
                // The outer RunAsUser makes level 1 and runs nest(0), so nest(n) runs at depth n +
                // 1 and nest(40) at 41.
                deepest = session->UserStackDepth();
                return;
            }
            session->RunAsUser(session->CurrentUser(), [&] { nest(level + 1); });
            // Checked on the way back out, after the deeper levels are gone. At level 0 the user
            // beneath is the logged-in one; further in, it is the same name from the level below.
            EXPECT_EQ(session->StackTopUser(), level == 0 ? u"Administrator" : name) << level;
        };
        session->RunAsUser(name, [&] { nest(0); });
        EXPECT_EQ(deepest, 41);
        EXPECT_EQ(session->UserStackDepth(), 0);
        EXPECT_EQ(session->CurrentUser(), u"Administrator");
    }
    const std::u16string& before = session->CurrentUser();
    EXPECT_EQ(before, u"Administrator");
    session->Logout();
    EXPECT_EQ(session->CurrentUser(), u"");
    session->Login(u"Clerk", u"pw");
    EXPECT_EQ(session->CurrentUser(), u"Clerk");
    EXPECT_EQ(session->GetUserName(), u"Clerk");
    // The record is written while System is current, yet it must carry Clerk: the log takes the
    // logged-in user, not the one switched to.
    session->RunAsUser(u"System", [&] {
        EXPECT_EQ(session->StackTopUser(), u"Clerk");
        session->LogEvent(kLogEventError, 150, u"as System", kErrorObjectLock);
    });
    const std::vector<LoggedEvent> events = Events(*session);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Description, "as System");
    EXPECT_EQ(events.back().User, "Clerk");
    // The logout record named the user who left.
    const auto logout = std::find_if(events.begin(), events.end(), [](const LoggedEvent& e) {
        return e.RequestCode == kRequestLogoutFromSession;
    });
    ASSERT_NE(logout, events.end());
    EXPECT_EQ(logout->User, "Administrator");
}

TEST_F(LocalSessionTest, OperationsNeedALoggedInUserAndAnAdministrator) {
    auto session = Connected();
    // The login is checked before anything else about the database, and the message names both the
    // operation and its target.
    auto error = ErrorOf([&] { session->OpenDatabase(u"Configuration"); });
    EXPECT_EQ(error.Code, kErrorNotLoggedIn);
    EXPECT_EQ(error.Text,
              "A user must be logged in in order to perform this operation (OPEN DATABASE "
              "Configuration)");
    session->Login(u"Administrator", u"Kp7Wornbex");
    session->CheckAdministrator(u"CREATE DATABASE x");
    // A user without the Administrators role.
    std::unique_ptr<TWDBConfigObject> item = session->Config().Users().NewItem();
    item->SetName(u"Clerk");
    static_cast<TWDBUser&>(*item).SetPassword(u"pw");
    session->Config().Users().Add(std::move(item));
    session->PushCurrentUser();
    session->SetCurrentUser(u"Clerk");
    error = ErrorOf([&] { session->CheckAdministrator(u"CREATE DATABASE x"); });
    EXPECT_EQ(error.Code, kErrorAdministrator);
    EXPECT_EQ(error.Text,
              "Administrator privileges are required to perform this operation (CREATE "
              "DATABASE x)");
    // A database the user may neither select from nor execute in counts as missing.
    AddDatabase(*session, u"Private", Path + u"/private");
    error = ErrorOf([&] { session->OpenDatabase(u"Private"); });
    // The answer is the same as for a name that does not exist, so Clerk cannot learn from it that
    // the database is there.
    EXPECT_EQ(error.Code, kErrorObjectNotFound);
    session->PopCurrentUser();
}

TEST_F(LocalSessionTest, OpenDatabaseAndStoreFailuresAreLogged) {
    auto session = LoggedIn();
    EXPECT_EQ(ErrorOf([&] { session->OpenDatabase(u"Missing"); }).Code, kErrorObjectNotFound);
    std::unique_ptr<TWDBConfigObject> item = session->Config().Stores().NewItem();
    item->SetName(u"Far");
    static_cast<TWDBStore&>(*item).SetStoreType(kStoreTypeRemote);
    session->Config().Stores().Add(std::move(item));
    // The last argument asks for a store that a local operation can work on, which a remote one is
    // not. With false, further down, the same store is handed out.
    const auto error = ErrorOf([&] { session->OpenStore(u"Far", 0, true); });
    EXPECT_EQ(error.Code, kErrorStore);
    EXPECT_EQ(error.Text,
              "Error with the store Far (A remote store cannot be the target of a local "
              "operation)");
    EXPECT_NE(session->OpenStore(u"Far", 0, false), nullptr);
    const std::vector<LoggedEvent> events = Events(*session);
    // Record 0 is the login's, so the two failures are looked for at 1 and 2, in the order they
    // happened.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1].RequestCode, kRequestOpenDatabase);
    EXPECT_EQ(events[1].Category, kLogEventError);
    EXPECT_EQ(events[2].RequestCode, kRequestOpenStore);
}

TEST_F(LocalSessionTest, AReleasedManagerHandleFindsNothing) {
    auto session = LoggedIn();
    TWDBDatabaseContainer& first = AddDatabase(*session, u"First", Path + u"/first");
    TWDBDatabaseContainer& second = AddDatabase(*session, u"Second", Path + u"/second");
    TWDBLocalDatabaseManager& manager = session->GetDatabaseManager(first);
    // Copied out now, because the manager may not be touched once it is released.
    const int32_t handle = manager.Handle();
    EXPECT_EQ(session->FindDatabaseManager(first), &manager);
    session->ReleaseDatabaseManager(first);
    EXPECT_EQ(session->FindDatabaseManager(first), nullptr);
    // The number goes to another manager; the old handle still finds nothing.
    TWDBLocalDatabaseManager& other = session->GetDatabaseManager(second);
    // The freed number is handed out again, so it is not enough for a lookup to find some manager
    // under the handle kept for the first database. It must also notice that the manager now there
    // is a different one, or opening First would work on Second.
    EXPECT_EQ(other.Handle(), handle);
    EXPECT_EQ(session->FindDatabaseManager(first), nullptr);
    EXPECT_NE(&session->GetDatabaseManager(first), &other);
}

TEST_F(LocalSessionTest, InformationCollationNamesCollationsInItsCharacterSet) {
    auto session = NewSession();
    session->Settings().SetCharacterSet(0);
    session->Connect(u"host:1", u"Test", u"");
    EXPECT_EQ(session->GetInformationCollationName(0), u"ANSI");
    // Given in lower case to show the two views of it: GetInformationCollationName answers with
    // the catalog's spelling, UNI, while InformationCollation keeps the text as it was set.
    session->SetInformationCollation(u"uni");
    EXPECT_EQ(session->GetInformationCollationName(0), u"UNI");
    const auto error = ErrorOf([&] { session->SetInformationCollation(u"NOSUCH"); });
    EXPECT_EQ(error.Code, kErrorObjectNotFound);
    // The name is checked before it is stored, so a refused one leaves the earlier setting in
    // force.
    EXPECT_EQ(session->InformationCollation(), u"uni");
    // An empty name drops the choice and goes back to the default of the character set, which is
    // ANSI for set 0.
    session->SetInformationCollation(u"");
    EXPECT_EQ(session->GetInformationCollationName(0), u"ANSI");
    EXPECT_NE(session->Config().DataTypes().FindByName(u"Interval Day To MSecond", false), nullptr);
}

// They are filled on first use: in the character set of the connect, without marking the
// configuration as changed.
TEST_F(LocalSessionTest, TheDataTypesAndCollationsLeaveTheConfigurationUnchanged) {
    auto session = NewSession();
    session->Settings().SetCharacterSet(0);
    session->Connect(u"host:1", u"Test", u"");
    TWDBConfig& config = session->Config();
    // Has to be read before the first use of the data types and collations, since that use is what
    // fills them. Read later, it would already include any change made by the filling.
    const bool modified = config.IsModified();
    EXPECT_EQ(config.DataTypes().Count(), 34);
    ASSERT_GT(config.Collations().Count(), 1);
    EXPECT_EQ(config.Collations().Items(0).GetName(), u"ANSI");
    EXPECT_EQ(config.IsModified(), modified);
}

TEST_F(LocalSessionTest, TwoSessionsWithOneNameGetTheirOwnConfigurationDatabase) {
    auto first = Connected();
    auto second = Connected();
    EXPECT_NE(first->ConfigurationDatabasePath(), second->ConfigurationDatabasePath());
    // The first session is still connected and keeps its slot, so the second gets the next number.
    EXPECT_EQ(first->ConfigLockManager()->GetSessionSlot() + 1,
              second->ConfigLockManager()->GetSessionSlot());
}

TEST_F(LocalSessionTest, ModuleRequestsCopyPathsOnlyIntoBuffersLargeEnough) {
    auto session = NewSession();
    session->Settings().SetCharacterSet(0);
    session->Connect(u"host:1", u"Test", u"");
    int32_t size = 0;
    // With a null buffer the call just reports the size needed. It counts no terminating zero, and
    // comparing it with Path.size() holds for a path of plain ASCII, where each character takes
    // one byte.
    session->ModuleRequest(1, &size, nullptr);
    EXPECT_EQ(size, static_cast<int32_t>(Path.size()));
    std::string small(3, '#');
    int32_t smallSize = 3;
    // Three bytes are too few for the path, so nothing is copied, not even a shortened part: the
    // filler is intact.
    session->ModuleRequest(1, &smallSize, small.data());
    EXPECT_EQ(small, "###");
    std::string buffer(Path.size(), '\0');
    session->ModuleRequest(1, &size, buffer.data());
    EXPECT_EQ(buffer, platform::text::U8(Path));
}

TEST_F(LocalSessionTest, PasswordLiteralsNeverReachTheLog) {
    const struct {
        std::u16string Sql;
        // What must be logged. A literal is replaced when it follows the keyword PASSWORD in any
        // case and across line breaks, and a doubled quote inside it does not end it. The word
        // within a string or a quoted name, or as a column with no literal after it, is left
        // alone. A literal cut off before its closing quote is hidden to the end of the text.
        std::u16string Shown;
    } cases[] = {
        {u"CREATE USER \"u\" PASSWORD 'secret'", u"CREATE USER \"u\" PASSWORD '<Password>'"},
        {u"alter user u password\r\n  'it''s'", u"alter user u password\r\n  '<Password>'"},
        {u"CREATE STORE s AS REMOTE USER \"x\" PASSWORD 'a' ENCRYPTION PASSWORD 'b'",
         u"CREATE STORE s AS REMOTE USER \"x\" PASSWORD '<Password>' ENCRYPTION PASSWORD "
         u"'<Password>'"},
        {u"SELECT 'PASSWORD ''x''' FROM \"PASSWORD\"",
         u"SELECT 'PASSWORD ''x''' FROM \"PASSWORD\""},
        {u"SELECT Password FROM Users", u"SELECT Password FROM Users"},
        {u"ALTER USER u PASSWORD 'cut", u"ALTER USER u PASSWORD '<Password>'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.Sql));
        EXPECT_EQ(HidePasswords(c.Sql), c.Shown);
    }
    // A statement prepared on a closed database is logged with its text hidden.
    auto session = LoggedIn();
    // The manager is fetched but its database is not opened, so preparing fails, and the error
    // text is the one that quotes the statement.
    TWDBLocalDatabaseManager& database =
        session->GetDatabaseManager(AddDatabase(*session, u"d", Path + u"/d"));
    const auto error =
        ErrorOf([&] { database.PrepareStatement(u"CREATE USER u PASSWORD 'secret'"); });
    EXPECT_EQ(error.Code, kErrorObjectNotOpen);
    const std::vector<LoggedEvent> events = Events(*session);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().RequestCode, kRequestPrepareStatement);
    EXPECT_EQ(events.back().Description,
              "The database d must be open in order to perform this operation (PREPARE "
              "STATEMENT CREATE USER u PASSWORD '<Password>')");
}

// Adds a user to the configuration file through an update of the session's tree.
void AddUserToFile(TWDBLocalSessionManager& session, std::u16string_view name) {
    // The two calls frame the change that reaches the file; a user added outside them stays in
    // memory. No lock slot is set, so users made here can be listed but cannot log in.
    session.ConfigManager()->BeginUpdate();
    std::unique_ptr<TWDBConfigObject> item = session.Config().Users().NewItem();
    item->SetName(name);
    static_cast<TWDBUser&>(*item).SetPassword(u"secret");
    session.Config().Users().Add(std::move(item));
    session.ConfigManager()->EndUpdate();
}

// A user's lock area is the one its lock slot names. A user added without one (slot 0), or with a
// slot past the last user's, has no area of its own: its login fails at once with the lock
// error, its exclusive lock (ALTER, DROP) locks nothing, and nothing is locked in the areas of
// other objects (slot 0 lay on the log's, whose next record then waited for it).
TEST_F(LocalSessionTest, AUserWithoutALockSlotOfItsOwnCannotLogIn) {
    // The slots that belong to users run from 1 to 4096. These are the values just below the
    // range, a negative one and the first past its end.
    for (const int32_t slot : {0, -1, 4097}) {
        SCOPED_TRACE(slot);
        auto session = LoggedIn();
        session->ConfigManager()->BeginUpdate();
        std::unique_ptr<TWDBConfigObject> item = session->Config().Users().NewItem();
        // The folder is shared by the three rounds, so the slot is part of the name to keep each
        // round's user distinct from those saved before.
        const std::u16string name = u"NoSlot" + platform::text::U16(std::to_string(slot));
        item->SetName(name);
        static_cast<TWDBUser&>(*item).SetPassword(u"secret");
        static_cast<TWDBUser&>(*item).SetLockSlot(slot);
        auto& user = static_cast<TWDBUser&>(session->Config().Users().Add(std::move(item)));
        session->ConfigManager()->EndUpdate();
        // The clock covers the exclusive lock, the log record and the failed login. None of them
        // should have to wait for a lock, so five seconds is a generous bound that a stall would
        // exceed.
        const auto started = std::chrono::steady_clock::now();
        // Reports success although there is no area to lock, so altering or dropping such a user
        // stays possible. The record logged next shows that the log is not held up meanwhile.
        EXPECT_TRUE(session->ConfigLockManager()->LockObject(user, kLockTypeExclusive,
                                                             TWDBLockManager::kNoTimeOut));
        session->LogEvent(kLogEventInformation, 150, u"while held", 0);
        session->ConfigLockManager()->UnlockObject(user, kLockTypeExclusive);
        EXPECT_EQ(user.LockState(), 0);
        session->Logout();
        const auto error = ErrorOf([&] { session->Login(name, u"secret"); });
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(error.Code, kErrorObjectLock);
        EXPECT_EQ(error.Text, "Cannot lock the user NoSlot" + std::to_string(slot) +
                                  " in the configuration WDBConfig for shared access");
        EXPECT_FALSE(session->IsLoggedIn());
        EXPECT_EQ(session->CurrentUserID(), 0);
        // The shared lock that the login could not get must not have been counted on the user.
        EXPECT_EQ(user.LockState(), 0);
        // The failure is logged, and the session logs in again as another user.
        const std::vector<LoggedEvent> events = Events(*session);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().RequestCode, kRequestLoginToSession);
        EXPECT_EQ(events.back().ErrorCode, kErrorObjectLock);
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const LoggedEvent& e) {
            return e.Description == "while held";
        }));
        session->Login(u"Administrator", u"Kp7Wornbex");
        EXPECT_TRUE(session->IsLoggedIn());
    }
    // The last slot is a user's own.
    auto session = LoggedIn();
    session->ConfigManager()->BeginUpdate();
    std::unique_ptr<TWDBConfigObject> item = session->Config().Users().NewItem();
    item->SetName(u"LastSlot");
    static_cast<TWDBUser&>(*item).SetPassword(u"secret");
    // The upper end of the range, one below the 4097 refused above, must still work.
    static_cast<TWDBUser&>(*item).SetLockSlot(4096);
    session->Config().Users().Add(std::move(item));
    session->ConfigManager()->EndUpdate();
    session->Logout();
    session->Login(u"LastSlot", u"secret");
    EXPECT_TRUE(session->IsLoggedIn());
}

// What a connect of engine to folder reads: the users' names in order, or the error's code.
std::string UsersSeen(TWDBEngineManager& engine, const std::u16string& folder) {
    try {
        testing::TestSession session(engine);
        session.Settings().SetConfigPath(folder);
        session.Connect(u"host:1", u"Reader", u"");
        session.Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
        std::vector<std::string> names;
        for (int32_t i = 0; i < session.Config().Users().Count(); ++i) {
            names.push_back(platform::text::U8(session.Config().Users().Items(i).GetName()));
        }
        // Sorted so that the result depends on which users were read and not on how the list was
        // kept.
        std::sort(names.begin(), names.end());
        std::string seen;
        for (const std::string& name : names) {
            seen += seen.empty() ? name : "," + name;
        }
        return seen;
    } catch (const EWDBException& e) {
        // An error becomes text as well, so two engines can be compared even when both fail to
        // read the file.
        return "error " + std::to_string(e.ErrorCode());
    }
}

// A disconnected session leaves its parsed configuration to the engine's next connect; that
// connect must still read what the file holds now, whatever happened in between (and never
// what the last session changed without writing): it reads what a fresh engine reads.
TEST_F(LocalSessionTest, TheNextConnectReadsTheConfigurationFileAsItIsNow) {
    const std::string cfg = "WDBConfig.WDBCfg";
    // One way the configuration may change between a disconnect and the next connect. The first
    // hook runs in the session that is about to end, the second after it is gone; a null hook
    // means that nothing happens there.
    struct Case {
        const char* Name;
        std::function<void(TWDBLocalSessionManager& first)> BeforeDisconnect;
        std::function<void(const std::string& folder)> Between;
        const char* Expected;  // nullptr: as a fresh engine reads it
    };
    const Case cases[] = {
        {"unchanged", nullptr, nullptr, "Administrator,System,U"},
        {"changed in memory only",
         [](TWDBLocalSessionManager& first) {
             // Added without an update around it, so V is never written. If the next connect took
             // over this tree as it stands, V would show up in its list.
             std::unique_ptr<TWDBConfigObject> item = first.Config().Users().NewItem();
             item->SetName(u"V");
             first.Config().Users().Add(std::move(item));
         },
         nullptr, "Administrator,System,U"},
        {"another process added a user", nullptr,
         [](const std::string& folder) {
             // A separate process makes the change, so the engine that holds the parsed
             // configuration is not told of it and has to find out from the file.
             ASSERT_NE(RunInChildSession(folder,
                                         [](testing::TestSession& other) {
                                             other.Login(
                                                 u"Administrator",
                                                 TWDBConfig::DefaultAdministratorPassword());
                                             AddUserToFile(other, u"W");
                                         }),
                       0);
         },
         "Administrator,System,U,W"},
        {"file deleted", nullptr,
         [cfg](const std::string& folder) { std::filesystem::remove(folder + "/" + cfg); },
         "Administrator,System"},
        // A writer stopped between its body and its header: the header is the one the tree
        // came from, the body is not.
        {"body rewritten under the same header", nullptr,
         [cfg](const std::string& folder) {
             // Opened for both reading and writing, which keeps the contents; for writing alone
             // the file would be emptied.
             std::fstream file(folder + "/" + cfg, std::ios::in | std::ios::out | std::ios::binary);
             file.seekg(0, std::ios::end);
             const std::streamoff size = file.tellg();
             // Above 64 bytes the offset size - 8 is at least 57, so the seek stays well inside
             // the file.
             ASSERT_GT(size, 64);
             file.seekg(size - 8);
             char bytes[8];
             file.read(bytes, 8);
             for (char& b : bytes) {
                 // XOR with a value other than zero changes each of the eight bytes, whatever it
                 // held, so the body is certain to differ.
                 b = static_cast<char>(b ^ 0x5A);
             }
             // Reading moved the position to the end, so it is set back to overwrite the same
             // eight bytes. A file stream also needs this repositioning between a read and a
             // write. The file keeps its length.
             file.seekp(size - 8);
             file.write(bytes, 8);
         },
         nullptr},
    };
    int n = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        // A folder of its own for each case, case1 onwards, so no case starts from a file that
        // another has changed.
        const std::string folder = Folder.Path() + "/case" + std::to_string(++n);
        std::filesystem::create_directories(folder);
        const std::u16string path = platform::text::U16(folder);
        // Outlives the session below, as it is the engine that carries the parsed configuration
        // over to the next connect.
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        {
            testing::TestSession first(*engine);
            first.Settings().SetConfigPath(path);
            first.Connect(u"host:1", u"First", u"");
            first.Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
            AddUserToFile(first, u"U");
            if (test.BeforeDisconnect) {
                test.BeforeDisconnect(first);
            }
            first.Disconnect();
        }
        if (test.Between) {
            test.Between(folder);
        }
        // The engine that has seen the file before reads it first, then a new one does. For the
        // deleted file this order means that the first of them makes the file again, with just the
        // two built-in users, and the second reads what it made.
        const std::string seen = UsersSeen(*engine, path);
        auto fresh = TWDBEngineManager::New<TWDBEngineManager>();
        EXPECT_EQ(seen, UsersSeen(*fresh, path));
        // For the altered body no fixed result is named; it is enough that both engines see the
        // same, be it a list of users or an error code.
        if (test.Expected != nullptr) {
            EXPECT_EQ(seen, test.Expected);
        }
    }
}

}  // namespace
}  // namespace wrendb
