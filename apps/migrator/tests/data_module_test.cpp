// The splash's language start-up and the data module: the data and private folders, opening
// the old database and the edit-error handling.

#include "apps/migrator/data_module.h"

#include <sys/wait.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "apps/migrator/migrator_errors.h"
#include "apps/migrator/program_arguments.h"
#include "apps/migrator/splash.h"
#include "apps/migrator/tests/migrator_fixture.h"
#include "engines/tarn/components/tests/components_fixture.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "platform/ui/tests/fake_console.h"
#include "product/strings/resource_strings.h"

namespace qvn {
namespace {

using platform::ui::testing::ConsoleScope;
using platform::ui::testing::FakeConsole;
using testing::TEnvironment;
using testing::TTempFolder;

// Exercises the splash's language choice and the data module against temporary folders and a fake
// console. A process-wide environment creates the resource strings and the engine components
// before the tests run. Each test then gets its own installation file, data folder and console
// from the fixture. The program arguments have to be set before a TdataMod is built, because its
// constructor settles the data folder; OpenSession afterwards opens the database, and the
// edit-error and counter tests depend on that. The last test forks several processes that draw
// numbers from one CONFIG row.
class TMigratorEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        FStrings = std::make_unique<TCustomResourceStrings>(TProductProgram::QVNMigrator);
        tarn::InitializeTarnComponents();
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, so the strings outlive the engine components that were
        // started after them.
        tarn::FinalizeTarnComponents();
        FStrings.reset();
    }

private:
    std::unique_ptr<TCustomResourceStrings> FStrings;
};

// The initializer runs during static initialization, which registers the environment before the
// tests start. GoogleTest takes ownership of the object, so nothing here may delete it.
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TMigratorEnvironment);

using testing::MigratorTest;

using SplashTest = MigratorTest;

TEST_F(SplashTest, LanguageChoosesTextsAndLocale) {
    // The language file lies in the folder that the installation file gives as ProgPath. Its
    // section name, 1031, is the number expected back from Locale() in the last case.
    FInstall.Write("German.ini", "[1031]\nRSWarning=Warnung\nRSYes=Ja\n");
    struct Case {
        const char* Language;
        bool NotEnglish;
        int Locale;
        const char16_t* Warning;
        const char16_t* Yes;
    } cases[] = {
        {"English", false, 0, u"Warning", u"&Yes"},
        {"ENGLISH", false, 0, u"Warning", u"&Yes"},
        {"german", true, 0, u"Warning", u"&Yes"},  // no such file, locale test is exact
        {"German", true, 1031, u"Warnung", u"&Ja"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Language);
        // InstallationFile rewrites the same installation.ini on each pass, so it has to run
        // before the splash is built, which reads the language from there.
        FEnv.Set("QVN_INSTALLATION_FILE",
                 testing::InstallationFile(FInstall, c.Language, FInstall.Path()));
        // The dialog texts belong to the whole process. Without the reset, a case could pass or
        // fail on texts that an earlier splash loaded.
        platform::ui::ResetDialogTexts();
        TfrmSplash splash;
        EXPECT_EQ(splash.Caption(), u"Quorvane");
        EXPECT_EQ(splash.NotEnglish(), c.NotEnglish);
        EXPECT_EQ(splash.Localizer().Locale(), c.Locale);
        EXPECT_EQ(platform::ui::DialogTexts().Warning, c.Warning);
        // The file holds a plain "Ja" while "&Ja" is expected, so the accelerator mark does not
        // come from the translation.
        EXPECT_EQ(platform::ui::DialogTexts().Yes, c.Yes);
        // German.ini has no entry for Close, so the English text must remain even when other texts
        // are translated.
        EXPECT_EQ(platform::ui::DialogTexts().Close, u"&Close");
    }
    // An unknown language is no reason for a message: the "german" case falls back to English
    // texts silently.
    EXPECT_EQ(FConsole.Output, "");
}

// An unreadable installation file must not stop the start-up. The language stays empty, and since
// that is not "English", NotEnglish() is true.
TEST_F(SplashTest, MissingInstallationKeyOnlyInforms) {
    FEnv.Set("QVN_INSTALLATION_FILE", FInstall.File("missing.ini"));
    TfrmSplash splash;
    EXPECT_TRUE(splash.NotEnglish());
    EXPECT_EQ(splash.Language(), u"");
    // rfind with position 0 can match at the start alone, so this tests a prefix: the message must
    // be the first thing written.
    EXPECT_EQ(FConsole.Output.rfind("Information: Access denied to language settings.", 0), 0u)
        << FConsole.Output;
}

TEST_F(SplashTest, UpgradeProgressShowsTheTableName) {
    TfrmSplash splash;
    // The table name goes into the progress text and the number becomes the position as it is,
    // here 40.
    ShowUpgradeProgress(splash, u"Fuel", 40);
    EXPECT_EQ(splash.Progress().Text(),
              u"Initializing: Verifying table version and upgrading: Fuel...");
    EXPECT_EQ(splash.Progress().Position(), 40);
}

using DataModuleTest = MigratorTest;

TEST_F(DataModuleTest, TakesTheFirstArgumentUnchanged) {
    TfrmSplash splash;
    SetProgramArguments({"QVNMigrator", FData.Path() + "/"});
    TdataMod dataMod(splash);
    // The trailing slash must survive, since the argument is taken over without normalizing the
    // path. The empty output below shows that nothing was asked.
    EXPECT_EQ(dataMod.DataDirectory(), platform::text::Utf8ToUtf16(FData.Path() + "/"));
    EXPECT_EQ(FConsole.Output, "");
}

TEST_F(DataModuleTest, AsksForTheFolderOnlyWithATerminalAndRefusesWhatIsNoFolder) {
    TfrmSplash splash;
    // Typed answer (nullopt: no terminal), whether a folder results.
    struct Case {
        std::optional<std::string> Answer;
        bool Interactive;
        bool Accepted;
    } cases[] = {
        {FData.Path(), true, true},
        {"", true, false},
        {FData.File("missing"), true, false},
        {std::nullopt, false, false},
    };
    // No argument is set for these cases, and the fixture's destructor clears those of earlier
    // tests, so the constructor has to ask for the folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Answer.value_or("(no terminal)"));
        FConsole.Output.clear();
        FConsole.Interactive = c.Interactive;
        FConsole.Answers = {c.Answer};
        if (c.Accepted) {
            TdataMod dataMod(splash);
            EXPECT_EQ(dataMod.DataDirectory(), platform::text::Utf8ToUtf16(*c.Answer));
            EXPECT_NE(FConsole.Output.find("Please enter the location of your QVN 11 data files:"),
                      std::string::npos);
        } else if (c.Interactive) {
            // The constructor itself asks and checks, so the declaration is the statement that
            // throws. An unusable answer ends in EWrongUse, a missing terminal in ENoTerminal,
            // which lets callers tell the two apart.
            EXPECT_THROW(TdataMod dataMod(splash), EWrongUse);
        } else {
            EXPECT_THROW(TdataMod dataMod(splash), platform::ui::ENoTerminal);
        }
    }
    // A valid folder waits as an answer, so the refusal below can come from the bad argument
    // alone. Interactive is still false from the last case, where a question ended in ENoTerminal
    // instead of EWrongUse.
    FConsole.Answers = {std::string(FInstall.Path())};
    SetProgramArguments({"QVNMigrator", FData.File("none")});
    EXPECT_THROW(TdataMod dataMod(splash), EWrongUse);
    EXPECT_EQ(FConsole.Answers.size(), 1u);  // an argument is never replaced by a question
}

TEST_F(DataModuleTest, PrivateFolderIsOursOrTheDataFolder) {
    TfrmSplash splash;
    SetProgramArguments({"QVNMigrator", FData.Path()});
    TTempFolder tmp;
    std::filesystem::create_directory(tmp.File("open"));
    std::filesystem::create_directory(tmp.File("open/QVNMigrator"));
    // The mode is set explicitly because the one given by create_directory depends on the umask.
    // With 0755, group and others may enter the folder, which is what makes the module reject it.
    chmod(tmp.File("open/QVNMigrator").c_str(), 0755);
    const std::u16string data = platform::text::Utf8ToUtf16(FData.Path());
    struct Case {
        std::optional<std::string> TmpDir;
        std::u16string Expected;
    } cases[] = {
        {std::nullopt, data},
        {"", data},
        {tmp.File("missing/parent"), data},
        {tmp.File("open"), data},  // exists but others may enter it
        {tmp.Path(), platform::text::Utf8ToUtf16(tmp.File("QVNMigrator"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.TmpDir.value_or("(unset)"));
        // A nullopt removes the variable, while "" sets it to an empty value; both have to lead to
        // the data folder.
        FEnv.Set("TMPDIR", c.TmpDir);
        TdataMod dataMod(splash);
        EXPECT_EQ(dataMod.GetPrivateDirectory(), c.Expected);
    }
    struct stat info {};
    ASSERT_EQ(stat(tmp.File("QVNMigrator").c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits. The
    // folder made in the last case must be open to its owner alone, whatever the umask is.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(DataModuleTest, OpensEncryptedTablesWithThePasswordItNeverShows) {
    {
        // The table is made through a separate session that ends with this block, before the data
        // module opens the same folder.
        tarn::TTarnSession maker;
        maker.SetSessionName(u"Maker");
        tarn::TTarnDatabase& db = maker.OpenDatabase(platform::text::Utf8ToUtf16(FData.Path()));
        tarn::testing::CreateTable(db.Handle(), "secret", {tarn::Field("ID", tarn::kFieldInteger)},
                                   {1}, "Kesprul");
    }
    TfrmSplash splash;
    SetProgramArguments({"QVNMigrator", FData.Path()});
    {
        TdataMod dataMod(splash);
        ASSERT_TRUE(dataMod.OpenSession()) << FConsole.Output;
        // The expected 0 stands for a body that ran without an engine error. The test supplies no
        // password to this module, so the one it holds itself must open the table.
        EXPECT_EQ(tarn::testing::EngineCodeOf([&] {
                      tarn::TDataCursor cursor(dataMod.dbMain().Handle(), "secret");
                      cursor.OpenCursor(false, false);
                      cursor.CloseCursor();
                  }),
                  0);
    }

    // A wrong password is refused by the table, and neither password reaches the output.
    TdataMod other(splash);
    // The password is replaced before OpenSession, so the session starts with the wrong one.
    other.SetTablesPassword(u"wrong");
    // Opening the session succeeds even so, because the password matters first when a protected
    // table is opened.
    ASSERT_TRUE(other.OpenSession());
    EXPECT_NE(tarn::testing::EngineCodeOf([&] {
                  tarn::TDataCursor cursor(other.dbMain().Handle(), "secret");
                  cursor.OpenCursor(false, false);
              }),
              0);
    EXPECT_EQ(FConsole.Output.find("Kesprul"), std::string::npos);
}

TEST_F(DataModuleTest, AFailedOpenWarnsAndNamesTheEngineError) {
    // A directory in place of the lock file makes the open fail for each user, even root, which
    // removing file permissions would not do.
    std::filesystem::create_directory(FData.File("tarn.lck"));
    TfrmSplash splash;
    SetProgramArguments({"QVNMigrator", FData.Path()});
    TdataMod dataMod(splash);
    // A failed open is reported by the return value and on the console. No exception leaves
    // OpenSession.
    EXPECT_FALSE(dataMod.OpenSession());
    EXPECT_EQ(FConsole.Output.rfind("Warning: Unable to open the database session.", 0), 0u)
        << FConsole.Output;
    EXPECT_NE(FConsole.Output.find("Error: Tarn Engine Error #"), std::string::npos)
        << FConsole.Output;
}

TEST_F(DataModuleTest, EditErrorsRetryAsAnsweredOrRefresh) {
    {
        tarn::TTarnSession maker;
        maker.SetSessionName(u"Maker");
        tarn::TTarnDatabase& db = maker.OpenDatabase(platform::text::Utf8ToUtf16(FData.Path()));
        tarn::testing::CreateTable(db.Handle(), "items", {tarn::Field("ID", tarn::kFieldInteger)},
                                   {1});
    }
    TfrmSplash splash;
    SetProgramArguments({"QVNMigrator", FData.Path()});
    TdataMod dataMod(splash);
    ASSERT_TRUE(dataMod.OpenSession());
    tarn::testing::TTestTable table;
    // The table finds the module's database by session and database name, so it can be opened only
    // after OpenSession has succeeded.
    table.SetSessionName(u"MainSession");
    table.SetDatabaseName(u"db");
    table.TableName = "items";
    table.Open();

    struct Case {
        int Code;
        std::optional<std::string> Answer;
        platform::TDataAction Action;
        const char* Shown;
    } cases[] = {
        {10258, "y", platform::TDataAction::daRetry, "is currently being modified by another user"},
        {10241, "n", platform::TDataAction::daAbort,
         "Do you want to try to edit this record again?"},
        {8708, std::nullopt, platform::TDataAction::daRetry, "the record will now be refreshed."},
        {9729, std::nullopt, platform::TDataAction::daAbort, "Error: Tarn Engine Error # 9729"},
    };
    // The first two codes ask, and the answer decides: "y" gives daRetry and "n" daAbort. The
    // other two need no answer: 8708 announces a refresh and retries, 9729 shows the engine error
    // and aborts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Code);
        FConsole.Output.clear();
        FConsole.Answers = {c.Answer};
        tarn::TErrorBlock block;
        block.Code = tarn::TErrorCode(c.Code);
        // The action starts as daFail, a value that no case expects, so a handler that left it
        // untouched would be noticed.
        platform::TDataAction action = platform::TDataAction::daFail;
        dataMod.HandleEditError(table, tarn::ETarnEngineError(block), action);
        EXPECT_EQ(action, c.Action);
        EXPECT_NE(FConsole.Output.find(c.Shown), std::string::npos) << FConsole.Output;
    }
    platform::TDataAction action = platform::TDataAction::daFail;
    // An exception that is not an engine error carries no code to decide by, and the edit is
    // aborted.
    dataMod.HandleEditError(table, platform::EDatabaseError(u"other"), action);
    EXPECT_EQ(action, platform::TDataAction::daAbort);

    // Without a terminal the question takes the assumed answer, or ends the run.
    FConsole.Interactive = false;
    tarn::TErrorBlock block;
    block.Code = tarn::TErrorCode(10258);
    EXPECT_THROW(dataMod.HandleEditError(table, tarn::ETarnEngineError(block), action),
                 platform::ui::ENoTerminal);
    // With an assumed answer the same code that threw just before is settled without a terminal:
    // mrYes leads to daRetry, as the typed "y" did above.
    platform::ui::SetAssumedAnswer(platform::ui::TModalResult::mrYes);
    dataMod.HandleEditError(table, tarn::ETarnEngineError(block), action);
    EXPECT_EQ(action, platform::TDataAction::daRetry);
}

}  // namespace
}  // namespace qvn

namespace qvn {
namespace {

// Adds a CONFIG table with one row of counters to the data folder. The two start values, 7 and
// 100, lie far apart, so a number taken from the wrong column would show at once.
class NextIdTest : public MigratorTest {
protected:
    void SetUp() override {
        tarn::TTarnSession maker;
        maker.SetSessionName(u"Maker");
        tarn::TTarnDatabase& db = maker.OpenDatabase(platform::text::Utf8ToUtf16(FData.Path()));
        tarn::testing::CreateTable(db.Handle(), "CONFIG",
                                   {tarn::Field("NextServiceID", tarn::kFieldInteger),
                                    tarn::Field("NextWOID", tarn::kFieldInteger)});
        tarn::testing::TTestTable config;
        config.SetSessionName(u"Maker");
        // The name is taken from the database object, so this table uses the very database that
        // the maker session has just opened.
        config.SetDatabaseName(db.DatabaseName());
        config.TableName = "CONFIG";
        config.Open();
        config.Append();
        config.FieldByName(u"NextServiceID")->SetAsInteger(7);
        config.FieldByName(u"NextWOID")->SetAsInteger(100);
        // The row is written by Post; the values set after Append are just an edit buffer until
        // then.
        config.Post();
        config.Close();
        SetProgramArguments({"QVNMigrator", FData.Path()});
    }
};

// GetNextID returns the stored number and stores the next one. Two calls on NextServiceID give 7
// and 8 and leave 9, while one call on NextWOID gives 100 and leaves 101.
TEST_F(NextIdTest, HandsOutTheStoredNumberAndLeavesTheNext) {
    TfrmSplash splash;
    TdataMod dataMod(splash);
    ASSERT_TRUE(dataMod.OpenSession());
    // A column that does not exist raises an error, and the counters are untouched by it: the next
    // line still gets 7.
    EXPECT_THROW(dataMod.GetNextID(u"NoSuchCounter"), platform::EDatabaseError);
    EXPECT_EQ(dataMod.GetNextID(u"NextServiceID"), 7);
    EXPECT_EQ(dataMod.GetNextID(u"NextWOID"), 100);
    EXPECT_EQ(dataMod.GetNextID(u"NextServiceID"), 8);
    // GetNextID leaves the table closed, so the test has to open it to read what was stored.
    EXPECT_FALSE(dataMod.tblConfig().Active());
    dataMod.tblConfig().Open();
    EXPECT_EQ(dataMod.tblConfig().FieldByName(u"NextServiceID")->AsInteger(), 9);
    EXPECT_EQ(dataMod.tblConfig().FieldByName(u"NextWOID")->AsInteger(), 101);
}

// Three processes take 40 numbers each from one counter. If reading and storing were not one
// locked step, two of them could read the same value and hand it out twice.
TEST_F(NextIdTest, ProcessesTakingNumbersAtOnceNeverShareOne) {
    constexpr int kProcesses = 3;
    constexpr int kEach = 40;
    const std::string results = FInstall.File("ids");
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            // A forked child shares the parent's open file descriptors. It drops them first, so
            // that its own session opens the files anew and does its own locking.
            tarn::FileRegistries().CloseAllFiles();
            int status = 0;
            try {
                TfrmSplash splash;
                TdataMod dataMod(splash);
                if (!dataMod.OpenSession()) {
                    // _exit ends the child without running the test program's exit handlers, which
                    // belong to the parent. The codes tell the causes apart: 98 for a session that
                    // did not open, 99 for an exception.
                    _exit(98);
                }
                // The stream is declared inside the try block, so it is flushed and closed there.
                // The _exit below would discard buffered text.
                std::ofstream out(results + std::to_string(p));
                for (int i = 0; i < kEach; ++i) {
                    out << dataMod.GetNextID(u"NextServiceID") << "\n";
                }
            } catch (...) {
                status = 99;
            }
            _exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal has no exit status, so this is checked before the status is
        // read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::set<int> ids;
    for (int p = 0; p < kProcesses; ++p) {
        std::ifstream in(results + std::to_string(p));
        for (int id; in >> id;) {
            EXPECT_TRUE(ids.insert(id).second) << "number handed out twice: " << id;
        }
    }
    EXPECT_EQ(ids.size(), std::size_t(kProcesses * kEach));
    EXPECT_EQ(*ids.begin(), 7);
    // 120 distinct numbers with 7 as the smallest and 7 + 120 - 1 = 126 as the largest leave no
    // room for a gap, so no number was lost either.
    EXPECT_EQ(*ids.rbegin(), 7 + kProcesses * kEach - 1);
}

}  // namespace
}  // namespace qvn
