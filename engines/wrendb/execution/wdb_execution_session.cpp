/*
 * Tracks which user's rights apply while triggers and routines run as someone else, decides
 * privilege checks for that user, and prepares statement managers for a database. Name lookups
 * start at StackedUser and fall back to the logged-in user when the stack names nobody. Pushing
 * and setting share one write counter with CheckPrivilege, which uses it to tell whether a name it
 * remembers by address still holds the same text. The database half creates its helpers on demand
 * and reports failed preparations through the session's log before passing them on.
 */
#include "engines/wrendb/execution/wdb_execution_session.h"

#include <utility>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_privileged_config_object.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_catalog_definitions.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_schema_object_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_session_status_texts.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

constexpr int32_t kNonEngineErrorCode = 9999;


}  // namespace

// ---- TWDBExecutionSession -----------------------------------------------------------------------

const std::u16string* TWDBExecutionSession::StackedUser() const {
    if (FTop == nullptr) {
        return nullptr;
    }
    // The top level answers for all: a level's name when pushed is the answer of the levels
    // below it, which stand unchanged while it does.
    const TUserEntry& top = *FTop;
    // An empty name that was set counts as no name: with "ann" below and "" set here, the answer
    // is still "ann".
    if (top.HasCurrent && !top.Current.empty()) {
        return &top.Current;
    }
    // Below has to be tested before Saved, because a reused level can still hold a login name in
    // Saved from an earlier use.
    if (top.Below != nullptr) {
        return top.Below;
    }
    return top.Saved.empty() ? nullptr : &top.Saved;
}

const std::u16string& TWDBExecutionSession::CurrentUser() {
    if (const std::u16string* stacked = StackedUser()) {
        return *stacked;
    }
    return LoggedInUser();
}

void TWDBExecutionSession::PushCurrentUser() {
    // Read before FTop moves, while the answer still describes the levels under the new one.
    const std::u16string* below = StackedUser();
    // An entry is allocated only when no spare is left: at depth 2 with three entries, the push
    // reuses entry 2.
    if (static_cast<size_t>(FUserDepth) == FUserStack.size()) {
        FUserStack.push_back(std::make_unique<TUserEntry>());
    }
    TUserEntry& entry = *FUserStack[static_cast<size_t>(FUserDepth)];
    entry.Below = below;
    if (below == nullptr) {
        const std::u16string& loggedIn = LoggedInUser();
        if (!SameCodeUnits(entry.Saved, loggedIn)) {
            entry.Saved.assign(loggedIn);
            ++FUserNamesWritten;
        }
    }
    // Current still holds the name from the level's last use, and clearing this flag is what keeps
    // StackedUser from returning it.
    entry.HasCurrent = false;
    // The depth and FTop change only after the allocation and the name copy, so a push that throws
    // leaves the stack as it was.
    ++FUserDepth;
    FTop = &entry;
}

void TWDBExecutionSession::SetCurrentUser(std::u16string_view user) {
    // Setting a user on an empty stack adds a level, which needs its own PopCurrentUser later.
    if (FUserDepth == 0) {
        PushCurrentUser();
    }
    TUserEntry& entry = *FTop;
    // The level's last user again (a trigger's owner at every firing) is not copied.
    if (!SameCodeUnits(entry.Current, user)) {
        entry.Current.assign(user);
        ++FUserNamesWritten;
    }
    entry.HasCurrent = true;
}

void TWDBExecutionSession::PopCurrentUser() {
    if (FUserDepth > 0) {
        // The entry stays as a spare with its names untouched, so the write counter does not move.
        // A pop on an empty stack does nothing.
        --FUserDepth;
        FTop = FUserDepth > 0 ? FUserStack[static_cast<size_t>(FUserDepth - 1)].get() : nullptr;
    }
}

void TWDBExecutionSession::RunAsUser(std::u16string_view user,
                                     const std::function<void()>& body) {
    const TUserScope scope(*this, user);
    body();
}

TWDBUser* TWDBExecutionSession::LookupUser() {
    TWDBConfig& config = Config();
    auto* user = static_cast<TWDBUser*>(config.Users().FindByName(CurrentUser(), false));
    return user != nullptr && config.IsAdministrator(*user) ? nullptr : user;
}

void TWDBExecutionSession::CheckPrivilege(TWDBPrivilegedConfigObject& object, int32_t number,
                                          std::u16string_view operation) {
    // The user a passed check is kept for: the stacked user's name, or empty for the logged-in
    // user, whose change (login, logout) moves the stamp.
    const std::u16string* stacked = StackedUser();
    const std::u16string_view key = stacked != nullptr ? std::u16string_view(*stacked)
                                                       : std::u16string_view();
    const uint64_t stamp = PrivilegeStamp();
    // A zero stamp skips the search. Unused slots, and checks stored under stamp 0, therefore
    // never match.
    if (stamp != 0) {
        // If "bob" passed at count 7, the same name address at count 7 matches at once. After any
        // level's name is written the count is 8, and the text is compared instead, which still
        // matches "bob".
        for (const TPassedCheck& passed : FPassedChecks) {
            // The very stack name the check was made for, unwritten since, needs no compare
            // (a trigger's owner at every firing).
            if (stamp == passed.Stamp && &object == passed.Object && number == passed.Number &&
                ((stacked != nullptr && stacked == passed.Source &&
                  passed.SourceWritten == FUserNamesWritten) ||
                 SameCodeUnits(key, passed.User))) {
                return;
            }
        }
    }
    TWDBConfig& config = Config();
    // The key stays empty for the logged-in user, but the lookup in the configuration needs the
    // real name.
    const std::u16string& name = stacked != nullptr ? *stacked : CurrentUser();
    auto* user = static_cast<TWDBUser*>(config.Users().FindByName(name, false));
    if (user != nullptr &&
        (config.IsAdministrator(*user) || object.UserHasPrivilege(*user, number))) {
        // Only passes are stored, so a refused check is worked out again each time.
        TPassedCheck& passed = FPassedChecks[FNextPassedCheck];
        // Slots fill from 0 to 3 and then wrap, so a fifth pass overwrites slot 0.
        FNextPassedCheck = (FNextPassedCheck + 1) % kPassedChecks;
        passed.Object = &object;
        passed.Number = number;
        passed.User.assign(key);
        passed.Stamp = stamp;
        passed.Source = stacked;
        passed.SourceWritten = FUserNamesWritten;
        return;
    }
    // A name that is not among the configured users ends here too, just like a user without the
    // privilege.
    RaiseWDBError(kErrorPrivileges, texts::kPrivileges, {operation});
}

void TWDBExecutionSession::SendStatusExecuting(int32_t phase, std::u16string_view what,
                                               int64_t rows, bool withRows, int64_t time,
                                               bool withTime) {
    StatusMessage(StatusExecutingText(phase, what, rows, withRows, time, withTime), false);
}

void TWDBExecutionSession::LogException(const std::exception& exception, int32_t requestCode) {
    // PrepareStatementAt calls this from its own handler and then rethrows, so an exception
    // escaping here would replace the error being reported.
    try {
        if (const auto* engine = dynamic_cast<const EWDBException*>(&exception)) {
            LogEvent(0, requestCode, engine->ErrorText(), engine->ErrorCode());
        } else {
            LogEvent(0, requestCode, platform::text::U16(exception.what()), kNonEngineErrorCode);
        }
    } catch (...) {
        // Logging never adds an error of its own to the one being reported.
    }
}

void TWDBExecutionSession::LogEvent(int32_t, int32_t, std::u16string_view, int32_t) {}

TWDBDefinitionOperations& TWDBExecutionSession::DefinitionOperations() {
    // The call leaves by exception, so no reference has to be returned.
    RaiseStatementNotExecutable();
}

TWDBAdministrationOperations& TWDBExecutionSession::AdministrationOperations() {
    RaiseStatementNotExecutable();
}

// ---- TWDBExecutionDatabase ----------------------------------------------------------------------

TWDBCatalogDefinitionOperations& TWDBExecutionDatabase::CatalogDefinitions() {
    if (!FCatalogDefinitions) {
        FCatalogDefinitions = std::make_unique<TWDBCatalogDefinitions>(*this);
    }
    return *FCatalogDefinitions;
}

const TWDBEngineManagerSettings& TWDBExecutionDatabase::EngineSettings() {
    return Engine().Settings();
}

const std::u16string& TWDBExecutionDatabase::StoragePath() {
    // StorageDatabase returns its record by value, so a reference into it would dangle. The member
    // copy outlives the call, but its text is replaced by the next one.
    FStoragePath = StorageDatabase().Path;
    return FStoragePath;
}

TWDBLocalStatementManager* TWDBExecutionDatabase::PrepareStatementAt(std::u16string_view sql,
                                                                     int32_t errorLine,
                                                                     int32_t errorColumn) {
    auto statement = std::make_unique<TWDBLocalStatementManager>(*this);
    try {
        // Must come before Prepare, whose compile errors are to carry this position.
        statement->Statement().SetErrorPosition(errorLine, errorColumn);
        statement->Prepare(sql);
    } catch (const std::exception& e) {
        // The failed manager is gone before the log is written. The exception object does not
        // belong to it and stays usable, and the bare throw passes on the original type.
        statement.reset();
        Session().LogException(e, kRequestPrepareStatement);
        throw;
    }
    // The registries own it from here.
    return statement.release();
}

TWDBStatementManager* TWDBExecutionDatabase::PrepareStatement(std::u16string_view sql) {
    return PrepareStatementAt(sql, 0, 0);
}

}  // namespace wrendb
