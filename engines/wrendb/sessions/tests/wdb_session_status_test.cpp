/*
 * Checks the English status texts that a TWDBSessionStatus sends out through its session. A stub
 * session records each text its OnStatusMessage event delivers, and the tests call status methods
 * on real catalog objects, then compare the record with the expected sentences. The session's
 * progress state decides whether a text gets through: between StartProgress and FinishProgress the
 * record stays empty.
 */
#include "engines/wrendb/sessions/wdb_session_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

// A session that keeps the status texts it shows.
class StatusSession : public TWDBSessionManager {
public:
    StatusSession() {
        // The handler holds this object's address, so the session has to stay where it was built
        // while the event can fire.
        Events.OnStatusMessage = [this](TWDBSessionManager&, std::u16string_view text) {
            Shown.push_back(platform::text::U8(text));
        };
    }
    int32_t GetCharacterSet() override { return 1; }
    std::u16string GetUserName() override { return u"System"; }
    uint32_t GetTickCount() override { return 0; }
    // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFFF0 and stop 0x10
    // give 32.
    uint32_t GetElapsedTicks(uint32_t start, uint32_t stop) override { return stop - start; }
    std::u16string GetCollationName(int32_t) override { return {}; }
    void LockSession(uint32_t, int32_t) override {}
    bool TryLockSession(uint32_t, int32_t) override { return true; }
    void UnlockSession() override {}
    void Login(std::u16string_view, std::u16string_view) override {}
    void Logout() override {}
    TWDBDatabaseManager* OpenDatabase(std::u16string_view) override { return nullptr; }
    TWDBStoreManager* OpenStore(std::u16string_view, int32_t, bool) override { return nullptr; }

    std::vector<std::string> Shown;
};

TEST(SessionStatusTest, KindAndNameComeFromTheObject) {
    StatusSession session;
    TWDBSessionStatus status(session);
    TWDBConfig config;
    // The user and the role are given config's address, so config is declared first and destroyed
    // last.
    TWDBUser clerk(&config);
    clerk.SetName(u"Clerk");
    TWDBRole admins(&config);
    admins.SetName(u"Admins");
    TWDBDatabaseContainer& ledger = *config.ConfigurationDatabase();

    // The object acted on comes first and the role second, though the sentence names them the
    // other way round: "the role Admins on the user Clerk".
    status.StatusGranting(kStatusStarted, clerk, admins);
    status.StatusRevoking(kStatusDone, clerk, admins);
    status.StatusGrantingPrivilege(kStatusIncomplete, u"Select", ledger);
    // The detail "Password" shows up in the started text only; the done text for the same
    // arguments leaves it out.
    status.StatusAltering(kStatusStarted, clerk, u"Password");
    status.StatusAltering(kStatusDone, clerk, u"Password");
    status.StatusDropping(kStatusIncomplete, admins);
    status.StatusComparing(kStatusStarted, ledger, ledger);
    status.StatusSetDone(u"backups store");
    status.StatusEnabledDone(clerk);
    // Comparing whole vectors also fixes the order and the number of texts, one for each call
    // above.
    EXPECT_EQ(session.Shown,
              (std::vector<std::string>{
                  "Granting the role Admins on the user Clerk...",
                  "The role Admins was revoked successfully on the user Clerk",
                  "The grant of the privilege Select on the database Configuration did not "
                  "complete",
                  "Altering the user Clerk - Password...",
                  "The user Clerk was altered successfully",
                  "The drop of the role Admins did not complete",
                  "Comparing the database Configuration to the database Configuration...",
                  "The backups store setting was set successfully",
                  "The user Clerk was enabled successfully",
              }));
}

TEST(SessionStatusTest, NothingIsShownWhileAProgressOperationRuns) {
    StatusSession session;
    TWDBSessionStatus status(session);
    TWDBConfig config;
    session.StartProgress();
    status.StatusDropping(kStatusStarted, *config.PublicRole());
    status.StatusExecuting(kStatusDone, u"statement", 1, true, 2500, true);
    session.FinishProgress();
    // Checked after FinishProgress, so a text held back and sent at the end would fail here too.
    EXPECT_TRUE(session.Shown.empty());
    // The same call as during the progress operation, so only the progress state can explain the
    // different outcome. The 2500 is shown as 2.5 seconds, and a count of 1 still reads "1 rows
    // were".
    status.StatusExecuting(kStatusDone, u"statement", 1, true, 2500, true);
    EXPECT_EQ(session.Shown, (std::vector<std::string>{
                                 "The statement was executed successfully, 1 rows were affected "
                                 "in 2.5 seconds"}));
}

}  // namespace
}  // namespace wrendb
