/*
 * Carries out the statements that change the configuration (CREATE, ALTER, DROP, RENAME, GRANT,
 * REVOKE), and also runs whole-database operations, job control and store file work. A
 * configuration change follows one frame: rights are checked, an update is begun on the
 * configuration manager, the objects are changed in memory, and the update is ended, or cancelled
 * and the error rethrown. CREATE and ALTER are split into a Begin call and an End or Cancel call;
 * between them the update stays open and FPending holds the state. The other statements finish
 * within one call.
 */
#include "engines/wrendb/sessions/wdb_config_statements.h"

#include <unistd.h>

#include <cmath>
#include <exception>
#include <filesystem>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_job.h"
#include "engines/wrendb/catalog/wdb_migrator.h"
#include "engines/wrendb/catalog/wdb_module.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/catalog/wdb_text_filter.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/catalog/wdb_word_generator.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_store_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sessions/wdb_config_lock_manager.h"
#include "engines/wrendb/sessions/wdb_config_manager.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sessions/wdb_local_session_manager.h"
#include "engines/wrendb/sessions/wdb_local_store_manager.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

constexpr std::u16string_view kTempExtension = u".Tmp";

// The statement word of a kind ("CREATE <word> <name>").
std::u16string_view KindWord(TWDBConfigKind kind) {
    // There is no default branch, so a compiler that warns about unhandled enumerators points here
    // when a kind is added. The empty word below is reached only by a value outside the listed
    // ones.
    switch (kind) {
        case TWDBConfigKind::Database: return u"DATABASE";
        case TWDBConfigKind::User: return u"USER";
        case TWDBConfigKind::Role: return u"ROLE";
        case TWDBConfigKind::Job: return u"JOB";
        case TWDBConfigKind::Store: return u"STORE";
        case TWDBConfigKind::Module: return u"MODULE";
        case TWDBConfigKind::TextFilter: return u"TEXT FILTER";
        case TWDBConfigKind::WordGenerator: return u"WORD GENERATOR";
        case TWDBConfigKind::Migrator: return u"MIGRATOR";
    }
    return {};
}

// Kinds whose system objects even "System" cannot drop or rename.
bool SystemAlwaysRefused(TWDBConfigKind kind) {
    return kind == TWDBConfigKind::Module || kind == TWDBConfigKind::TextFilter ||
           kind == TWDBConfigKind::WordGenerator || kind == TWDBConfigKind::Migrator;
}

// Only the COMPARE pattern has a second placeholder. RunDatabaseOperation passes both names
// whatever the operation is, so for the others the second name has no place in the text.
std::u16string_view OperationText(TWDBDatabaseOperation operation) {
    switch (operation) {
        case TWDBDatabaseOperation::Backup: return u"BACKUP DATABASE %s";
        case TWDBDatabaseOperation::Restore: return u"RESTORE DATABASE %s";
        case TWDBDatabaseOperation::Compare: return u"COMPARE DATABASE %s TO %s";
        case TWDBDatabaseOperation::Publish: return u"PUBLISH DATABASE %s";
        case TWDBDatabaseOperation::Unpublish: return u"UNPUBLISH DATABASE %s";
        case TWDBDatabaseOperation::SaveUpdates: return u"SAVE UPDATES TO DATABASE %s";
        case TWDBDatabaseOperation::LoadUpdates: return u"LOAD UPDATES FOR DATABASE %s";
    }
    return {};
}

const TWDBStatusWords& OperationWords(TWDBDatabaseOperation operation) {
    switch (operation) {
        case TWDBDatabaseOperation::Backup: return status::kBackingUp;
        case TWDBDatabaseOperation::Restore: return status::kRestoring;
        case TWDBDatabaseOperation::Compare: return status::kComparing;
        case TWDBDatabaseOperation::Publish: return status::kPublishing;
        case TWDBDatabaseOperation::Unpublish: return status::kUnpublishing;
        case TWDBDatabaseOperation::SaveUpdates: return status::kSavingUpdates;
        case TWDBDatabaseOperation::LoadUpdates: return status::kLoadingUpdates;
    }
    // The function returns a reference, so a value outside the cases still needs an existing
    // object to refer to.
    return status::kBackingUp;
}

// The folder of the running program.
std::u16string ProgramFolder() {
    // The error_code overload keeps a failed read of the link from throwing. The result is then
    // empty, and the constructor adds no folder for it.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::u16string() : platform::text::U16(program.parent_path().string());
}

// Brings a path into one comparable form: backslashes become slashes, then links and ".." are
// resolved. weakly_canonical accepts a path whose last parts do not exist yet; if it fails, the
// path is tidied by its text alone. With no links involved, "/opt\mods\..\lib/a.so" becomes
// "/opt/lib/a.so".
std::filesystem::path OSPath(std::u16string_view path) {
    std::string text = platform::text::U8(path);
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::error_code error;
    std::filesystem::path result = std::filesystem::weakly_canonical(text, error);
    return error ? std::filesystem::path(text).lexically_normal() : result;
}

}  // namespace

// A job's definition text ("JOB <name> ...") with the second word replaced by the new name,
// kept between double quotes when it was quoted (a quote inside the name doubled).
std::u16string RenameInDefinition(const std::u16string& text, std::u16string_view newName) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    // The three loops step over leading blanks, the first word and the blanks after it, which
    // leaves i at the start of the name. For "JOB Nightly RUN" i stops at 4.
    size_t i = 0;
    while (i < text.size() && blank(text[i])) {
        ++i;
    }
    while (i < text.size() && !blank(text[i])) {
        ++i;
    }
    while (i < text.size() && blank(text[i])) {
        ++i;
    }
    // A text with fewer than two words has no name to replace and comes back unchanged.
    if (i >= text.size()) {
        return text;
    }
    size_t end = i;
    std::u16string replacement;
    if (text[i] == u'"') {
        end = i + 1;
        while (end < text.size()) {
            if (text[end] == u'"') {
                // A doubled quote belongs to the name, so both characters are skipped; a single
                // one closes it. In JOB "a""b" X the name starts at 4, the pair at 6 and 7 moves
                // end to 8, and the quote at 9 closes it with end at 10. If the closing quote is
                // absent, end runs to the end of the text.
                if (end + 1 < text.size() && text[end + 1] == u'"') {
                    end += 2;
                    continue;
                }
                ++end;
                break;
            }
            ++end;
        }
        replacement = u"\"";
        for (char16_t c : newName) {
            replacement += c;
            if (c == u'"') {
                replacement += c;
            }
        }
        replacement += u'"';
    } else {
        while (end < text.size() && !blank(text[end])) {
            ++end;
        }
        replacement = std::u16string(newName);
    }
    // The blanks around the name and the rest of the definition are carried over untouched.
    // Renaming to c"d turns JOB "a""b" X into JOB "c""d" X.
    return text.substr(0, i) + replacement + text.substr(end);
}

namespace {

// The position of an item in its collection.
int32_t PositionOf(TWDBConfigObjects& collection, const TWDBConfigObject& item) {
    // Compares addresses, not names, so it finds this very object. The result is -1 when the
    // object is not in the collection.
    for (int32_t i = 0; i < collection.Count(); ++i) {
        if (&collection.GetItem(i) == &item) {
            return i;
        }
    }
    return -1;
}

}  // namespace

// What one CREATE or ALTER holds between its steps.
struct TWDBConfigStatements::TPending {
    TWDBConfigKind Kind = TWDBConfigKind::Database;
    std::unique_ptr<TWDBConfigObject> Created;  // CREATE: the object until it is added
    // Points into Created during a CREATE and into the collection during an ALTER. The End and
    // Cancel calls compare it with the object they are given, and do nothing when the two differ.
    TWDBConfigObject* Object = nullptr;
    // Set only once BeginAlter holds the exclusive lock, and null when the kind takes none.
    // Whoever finds it set has to unlock before dropping the pending state.
    TWDBLockableConfigObject* Locked = nullptr;
    // Type and name are copies taken at the start, so that a message about a failed ALTER can
    // still give the name the statement began with.
    std::u16string ObjectType;
    std::u16string Name;
};

TWDBConfigStatements::TWDBConfigStatements(TWDBLocalSessionManager& session)
    : FSession(&session), FStatus(session) {
    // The program's own folder is the first entry in the list that CheckModulePath searches. While
    // that list is empty, no module path passes the check.
    const std::u16string folder = ProgramFolder();
    if (!folder.empty()) {
        FTrustedModuleFolders.push_back(folder);
    }
}

TWDBConfigStatements::~TWDBConfigStatements() {
    // A Begin call that got neither End nor Cancel is undone here: the lock is given back first,
    // while the pending state still names the object, then the update is cancelled. Both helpers
    // are noexcept, so the destructor does not throw on their account.
    if (FPending) {
        if (FPending->Locked != nullptr) {
            UnlockExclusive(*FPending->Locked);
        }
        FPending.reset();
        CancelChange();
    }
}

// ---- Skeleton ----

TWDBConfigObjects& TWDBConfigStatements::Collection(TWDBConfigKind kind) const {
    TWDBConfig& config = FSession->Config();
    switch (kind) {
        case TWDBConfigKind::Database: return config.Databases();
        case TWDBConfigKind::User: return config.Users();
        case TWDBConfigKind::Role: return config.Roles();
        case TWDBConfigKind::Job: return config.Jobs();
        case TWDBConfigKind::Store: return config.Stores();
        case TWDBConfigKind::Module: return config.Modules();
        case TWDBConfigKind::TextFilter: return config.TextFilters();
        case TWDBConfigKind::WordGenerator: return config.WordGenerators();
        case TWDBConfigKind::Migrator: return config.Migrators();
    }
    // Reached only by a value outside the enumeration's cases; the reference return type demands
    // some collection.
    return config.Databases();
}

// The checks come before BeginUpdate, so one that throws leaves no update open. That is why the
// callers place this call ahead of their try block: a failure in here must not lead to
// CancelChange, which would cancel an update that was never begun.
void TWDBConfigStatements::BeginChange(std::u16string_view operation) {
    FSession->CheckLoggedIn(operation);
    FSession->CheckAdministrator(operation);
    FSession->CheckConfigurationWritable(operation);
    FSession->ConfigManager()->BeginUpdate();
}

void TWDBConfigStatements::EndChange() {
    // Called from inside the callers' try blocks, so an update that cannot be written also ends in
    // a cancel and the statement fails as a whole.
    FSession->ConfigManager()->EndUpdate();
}

// Runs in catch blocks and from the destructor, where a second exception would hide the first one
// or end the program.
void TWDBConfigStatements::CancelChange() noexcept {
    try {
        FSession->ConfigManager()->CancelUpdate();
    } catch (...) {
        // The statement's own error is the one reported.
    }
}

// Gives the owner of a new database and the grantor of roles and privileges. With no effective
// user in the session, the configuration's System user takes that part, so callers get a reference
// and need no null test.
TWDBUser& TWDBConfigStatements::CurrentUser() {
    TWDBUser* user = FSession->EffectiveUser();
    if (user == nullptr) {
        user = FSession->Config().SystemUser();
    }
    return *user;
}

bool TWDBConfigStatements::RunsAsSystem() {
    return FSession->IsSystemUser();
}

TWDBConfigObject& TWDBConfigStatements::Find(TWDBConfigKind kind, std::u16string_view name) {
    // The dereference relies on the second argument: with true a missing name is raised as an
    // error, while the calls that pass false test the result for null.
    return *Collection(kind).FindByName(name, true);
}

void TWDBConfigStatements::LockExclusive(TWDBLockableConfigObject& object) {
    // The lock is separate from the update opened by BeginUpdate. Cancelling the update does not
    // stand in for the unlock, so each path that takes this lock also has to call UnlockExclusive.
    FSession->ConfigLockManager()->LockObject(object, kLockTypeExclusive,
                                              TWDBLockManager::kNoTimeOut);
}

void TWDBConfigStatements::UnlockExclusive(TWDBLockableConfigObject& object) noexcept {
    try {
        FSession->ConfigLockManager()->UnlockObject(object, kLockTypeExclusive);
    } catch (...) {
        // An unlock the system refuses leaves nothing to undo here.
    }
}

// Accepts a module only when its file lies below one of the listed folders. With "/opt/app"
// listed, "/opt/app/ext/a.so" gives the relative path "ext/a.so" and passes. "/opt/app2/a.so"
// gives "../app2/a.so" and is refused, though a plain text prefix test would let it through. The
// folder itself gives "." and is refused as well.
void TWDBConfigStatements::CheckModulePath(TWDBModule& module) {
    const std::filesystem::path path = OSPath(module.GetFilePath());
    for (const std::u16string& folder : FTrustedModuleFolders) {
        // Both sides go through OSPath, so that ".." parts and links are resolved before the
        // comparison and cannot make an outside file look like an inside one.
        const std::filesystem::path trusted = OSPath(folder);
        const auto relative = path.lexically_relative(trusted);
        if (!trusted.empty() && !relative.empty() && *relative.begin() != ".." &&
            relative.is_relative() && relative != ".") {
            return;
        }
    }
    FSession->RaiseObjectError(module, u"The module path is not in a trusted module folder");
}

// ---- CREATE ----

TWDBConfigObject& TWDBConfigStatements::BeginCreate(TWDBConfigKind kind, std::u16string_view name) {
    // Returns an object that is not yet in its collection. The caller fills in its properties and
    // then calls EndCreate or CancelCreate with the same object; until then the configuration
    // update stays open.
    const std::u16string operation = FormatText(u"CREATE %s %s", {KindWord(kind), name});
    BeginChange(operation);
    try {
        TWDBConfig& config = FSession->Config();
        std::unique_ptr<TWDBConfigObject> item;
        // A database belongs to the user who creates it, a store to the System user whoever
        // creates it. The other kinds are made without an owner.
        if (kind == TWDBConfigKind::Database) {
            item = config.Databases().NewItemWithOwner(&CurrentUser());
        } else if (kind == TWDBConfigKind::Store) {
            item = config.Stores().NewItemWithOwner(config.SystemUser());
        } else {
            item = Collection(kind).NewItem();
        }
        item->SetName(name);
        // Stores, users, jobs and modules receive a lock slot number here; these are the same
        // kinds that BeginAlter locks exclusively. Databases and stores also receive their default
        // privileges, for which the object is cast to the privileged class, so a new kind may join
        // that case only if it derives from it.
        switch (kind) {
            case TWDBConfigKind::Database:
            case TWDBConfigKind::Store:
                if (kind == TWDBConfigKind::Store) {
                    static_cast<TWDBStore&>(*item).SetLockSlot(config.NextStoreLockSlot());
                }
                static_cast<TWDBPrivilegedConfigObject&>(*item).GrantDefaultPrivileges();
                break;
            case TWDBConfigKind::User:
                static_cast<TWDBUser&>(*item).SetLockSlot(config.NextUserLockSlot());
                break;
            case TWDBConfigKind::Job:
                static_cast<TWDBJob&>(*item).SetLockSlot(config.NextJobLockSlot());
                break;
            case TWDBConfigKind::Module:
                static_cast<TWDBModule&>(*item).SetLockSlot(config.NextModuleLockSlot());
                break;
            default:
                break;
        }
        FStatus.StatusCreating(kStatusStarted, *item);
        FPending = std::make_unique<TPending>();
        FPending->Kind = kind;
        FPending->Object = item.get();
        FPending->ObjectType = item->GetObjectType();
        FPending->Name = item->GetName();
        // Moved last, because the lines above still read through item. Moving the pointer does not
        // move the object, so FPending->Object stays valid.
        FPending->Created = std::move(item);
        return *FPending->Object;
    } catch (...) {
        // Frees the half-made object, if it had got as far as FPending, before the update is
        // cancelled.
        FPending.reset();
        CancelChange();
        throw;
    }
}

void TWDBConfigStatements::EndCreate(TWDBConfigObject& object) {
    // An object that is not the pending one is ignored without an error. The test of Created also
    // turns away an object that is pending in an ALTER, where that pointer is null.
    if (!FPending || FPending->Object != &object || !FPending->Created) {
        return;
    }
    // Copied up front because the catch block needs type and name after the object may already
    // have been freed, and after FPending has been reset. The name is read from the object, so a
    // name changed since BeginCreate is the one shown.
    const std::u16string type = FPending->ObjectType;
    const std::u16string name = object.GetName();
    const TWDBConfigKind kind = FPending->Kind;
    try {
        // Checked here and not in BeginCreate, as the caller sets the module's file path between
        // the two calls.
        if (kind == TWDBConfigKind::Module) {
            CheckModulePath(static_cast<TWDBModule&>(object));
        }
        object.Validate();
        // A refused Add frees the object.
        TWDBConfigObject& added = Collection(kind).Add(std::move(FPending->Created));
        // A new user is made a member of the public role. This happens within the same update as
        // the Add, so user and membership are saved together or not at all.
        if (kind == TWDBConfigKind::User) {
            TWDBConfig& config = FSession->Config();
            static_cast<TWDBUser&>(added).GrantRole(CurrentUser(), *config.PublicRole());
        }
        // The pending state is dropped only after the update has ended. The message then uses
        // added, since FPending->Created was emptied by the move into Add.
        EndChange();
        FPending.reset();
        FStatus.StatusCreating(kStatusDone, added);
    } catch (...) {
        FPending.reset();
        FSession->StatusMessage(StatusText(kStatusIncomplete, status::kCreating, type, name),
                                false);
        CancelChange();
        throw;
    }
}

void TWDBConfigStatements::CancelCreate(TWDBConfigObject& object) {
    if (!FPending || FPending->Object != &object) {
        return;
    }
    FSession->StatusMessage(
        StatusText(kStatusIncomplete, status::kCreating, FPending->ObjectType, object.GetName()),
        false);
    // Destroys the object behind the caller's reference. The message above therefore comes first,
    // and the caller must not use the object after this call.
    FPending.reset();
    CancelChange();
}

// The cast is unchecked and rests on the kind passed to BeginCreate, so kind and return type have
// to be changed together. The same goes for the wrappers that follow.
TWDBDatabaseContainer& TWDBConfigStatements::BeginCreateDatabase(std::u16string_view name) {
    return static_cast<TWDBDatabaseContainer&>(BeginCreate(TWDBConfigKind::Database, name));
}
TWDBUser& TWDBConfigStatements::BeginCreateUser(std::u16string_view name) {
    return static_cast<TWDBUser&>(BeginCreate(TWDBConfigKind::User, name));
}
TWDBRole& TWDBConfigStatements::BeginCreateRole(std::u16string_view name) {
    return static_cast<TWDBRole&>(BeginCreate(TWDBConfigKind::Role, name));
}
TWDBJob& TWDBConfigStatements::BeginCreateJob(std::u16string_view name) {
    return static_cast<TWDBJob&>(BeginCreate(TWDBConfigKind::Job, name));
}
TWDBStore& TWDBConfigStatements::BeginCreateStore(std::u16string_view name) {
    return static_cast<TWDBStore&>(BeginCreate(TWDBConfigKind::Store, name));
}
TWDBModule& TWDBConfigStatements::BeginCreateModule(std::u16string_view name) {
    return static_cast<TWDBModule&>(BeginCreate(TWDBConfigKind::Module, name));
}
TWDBTextFilter& TWDBConfigStatements::BeginCreateTextFilter(std::u16string_view name) {
    return static_cast<TWDBTextFilter&>(BeginCreate(TWDBConfigKind::TextFilter, name));
}
TWDBWordGenerator& TWDBConfigStatements::BeginCreateWordGenerator(std::u16string_view name) {
    return static_cast<TWDBWordGenerator&>(BeginCreate(TWDBConfigKind::WordGenerator, name));
}
TWDBMigrator& TWDBConfigStatements::BeginCreateMigrator(std::u16string_view name) {
    return static_cast<TWDBMigrator&>(BeginCreate(TWDBConfigKind::Migrator, name));
}

// ---- ALTER ----

TWDBConfigObject& TWDBConfigStatements::BeginAlter(TWDBConfigKind kind, std::u16string_view name) {
    const std::u16string operation = FormatText(u"ALTER %s %s", {KindWord(kind), name});
    FSession->CheckLoggedIn(operation);
    // Users may alter their own account without being administrators. If "Ann" is the effective
    // user, altering user "ann" counts as self, because case is ignored, and the administrator
    // check is skipped. This exception is why the steps of BeginChange are written out here
    // instead of being called.
    const bool self = kind == TWDBConfigKind::User && FSession->EffectiveUser() != nullptr &&
                      EqualTextNoCase(FSession->EffectiveUser()->GetName(), name);
    if (!self) {
        FSession->CheckAdministrator(operation);
    }
    FSession->CheckConfigurationWritable(operation);
    FSession->ConfigManager()->BeginUpdate();
    TWDBConfigObject* object = nullptr;
    try {
        object = &Find(kind, name);
        FStatus.StatusAltering(kStatusStarted, *object);
        // System users, databases and roles are refused here even to the System user: unlike in
        // Drop and Rename, RunsAsSystem is not consulted. For the other kinds this step makes no
        // such check.
        if (kind == TWDBConfigKind::User || kind == TWDBConfigKind::Database ||
            kind == TWDBConfigKind::Role) {
            object->CheckNotSystem();
        }
        FPending = std::make_unique<TPending>();
        FPending->Kind = kind;
        FPending->Object = object;
        FPending->ObjectType = object->GetObjectType();
        FPending->Name = object->GetName();
        // Users who alter their own account are left out of the locking; for them Locked stays
        // null and the later unlock steps are skipped.
        const bool locks = (kind == TWDBConfigKind::User && !self) || kind == TWDBConfigKind::Job ||
                           kind == TWDBConfigKind::Store || kind == TWDBConfigKind::Module;
        if (locks) {
            auto& lockable = static_cast<TWDBLockableConfigObject&>(*object);
            LockExclusive(lockable);
            FPending->Locked = &lockable;
        }
        return *object;
    } catch (...) {
        // No unlock is needed here. Taking the lock is the last step of the try block that can
        // fail, so an exception means the lock was not obtained.
        FPending.reset();
        if (object != nullptr) {
            FStatus.StatusAltering(kStatusIncomplete, *object);
        }
        CancelChange();
        throw;
    }
}

void TWDBConfigStatements::EndAlter(TWDBConfigObject& object) {
    if (!FPending || FPending->Object != &object) {
        return;
    }
    try {
        if (FPending->Kind == TWDBConfigKind::Module) {
            CheckModulePath(static_cast<TWDBModule&>(object));
        }
        object.Validate();
        // The lock is given back before the update ends, and Locked is cleared at once. If
        // EndChange then throws, CancelAlter finds it null and does not unlock a second time.
        if (FPending->Locked != nullptr) {
            UnlockExclusive(*FPending->Locked);
            FPending->Locked = nullptr;
        }
        EndChange();
    } catch (...) {
        // Also resets FPending and cancels the update, so the lines after the try block serve the
        // successful case only.
        CancelAlter(object);
        throw;
    }
    FPending.reset();
    FStatus.StatusAltering(kStatusDone, object);
}

void TWDBConfigStatements::CancelAlter(TWDBConfigObject& object) {
    if (!FPending || FPending->Object != &object) {
        return;
    }
    if (FPending->Locked != nullptr) {
        UnlockExclusive(*FPending->Locked);
    }
    // Uses the name saved by BeginAlter, because the caller may have changed the object's
    // properties since then.
    FSession->StatusMessage(
        StatusText(kStatusIncomplete, status::kAltering, FPending->ObjectType, FPending->Name),
        false);
    FPending.reset();
    CancelChange();
}

TWDBUser& TWDBConfigStatements::BeginAlterUser(std::u16string_view name) {
    return static_cast<TWDBUser&>(BeginAlter(TWDBConfigKind::User, name));
}
TWDBStore& TWDBConfigStatements::BeginAlterStore(std::u16string_view name) {
    return static_cast<TWDBStore&>(BeginAlter(TWDBConfigKind::Store, name));
}
TWDBModule& TWDBConfigStatements::BeginAlterModule(std::u16string_view name) {
    return static_cast<TWDBModule&>(BeginAlter(TWDBConfigKind::Module, name));
}
// The argument has to be a module, as the cast is not checked at run time.
void TWDBConfigStatements::CheckModuleTrusted(TWDBConfigObject& module) {
    CheckModulePath(static_cast<TWDBModule&>(module));
}
TWDBJob& TWDBConfigStatements::BeginAlterJob(std::u16string_view name) {
    return static_cast<TWDBJob&>(BeginAlter(TWDBConfigKind::Job, name));
}
TWDBDatabaseContainer& TWDBConfigStatements::BeginAlterDatabase(std::u16string_view name) {
    return static_cast<TWDBDatabaseContainer&>(BeginAlter(TWDBConfigKind::Database, name));
}

// Makes a copy that belongs to no collection. The caller edits the copy while the real database
// keeps its old path and settings, which ApplyDatabaseCopy needs to find and open the existing
// catalog. EndAlterDatabase then takes the copy over.
std::unique_ptr<TWDBDatabaseContainer> TWDBConfigStatements::MakeDatabaseCopy(
    const TWDBDatabaseContainer& database) {
    auto copy = std::make_unique<TWDBDatabaseContainer>(&FSession->Config());
    copy->Assign(database);
    return copy;
}

void TWDBConfigStatements::EndAlterDatabase(TWDBDatabaseContainer& database,
                                            std::unique_ptr<TWDBDatabaseContainer> altered) {
    if (!FPending || FPending->Object != &database) {
        return;
    }
    try {
        // Without a copy, the changes are taken to be in the database object already, and only the
        // update is ended.
        if (altered) {
            ApplyDatabaseCopy(database, *altered);
            altered.reset();
        }
        EndChange();
    } catch (...) {
        CancelAlterDatabase(database, std::move(altered));
        throw;
    }
    FPending.reset();
    FStatus.StatusAltering(kStatusDone, database);
}

// Carries the edited copy over to the real database, with the work depending on what changed. An
// in-memory database, or one whose folder does not exist, only gets the new properties. Otherwise
// the database is opened exclusively. If place and catalog encryption are unchanged, the
// properties are assigned; if only the encryption differs, the catalog file is rewritten in place;
// if the place differs, the catalog is written at the new place first.
void TWDBConfigStatements::ApplyDatabaseCopy(TWDBDatabaseContainer& database,
                                             TWDBDatabaseContainer& altered) {
    TWDBLocalDatabaseManager& manager = FSession->GetDatabaseManager(database);
    // Read before Assign, while the database object still describes the old place.
    const std::u16string path = manager.GetDatabasePath();
    TWDBFileManager& files = FSession->Engine().GetOSFileManager(FSession->Settings().LargeFileSupport());
    if (database.InMemory() || !files.DirectoryExists(path)) {
        database.Assign(altered);
        database.Validate();
        return;
    }
    manager.OpenDatabase(kLockTypeExclusive);
    try {
        const bool samePlace = altered.InMemory() == database.InMemory() &&
                               EqualTextNoCase(altered.Path(), database.Path());
        if (samePlace && altered.EncryptedCatalog() == database.EncryptedCatalog()) {
            database.Assign(altered);
            database.Validate();
        } else if (samePlace) {
            // The catalog file is written again, enciphered or plain as now configured.
            TWDBConfigObjectManager& catalog = manager.CatalogManager();
            // The order matters. The update begins while the container still has the settings the
            // file was written with. InitFromEngine follows Assign, so that EndUpdate writes with
            // the new ones. SetModified is needed because the catalog's content has not changed
            // and would not otherwise count as something to write.
            catalog.BeginUpdate();
            try {
                database.Assign(altered);
                database.Validate();
                manager.Catalog().SetModified(true);
                catalog.InitFromEngine();
                catalog.EndUpdate();
            } catch (...) {
                try {
                    catalog.CancelUpdate();
                } catch (...) {
                    // The first error is the one reported.
                }
                throw;
            }
        } else {
            // The catalog is written at the new place; table files are not moved.
            auto moved = MakeDatabaseCopy(altered);
            // The second manager is tied to moved, a separate object that carries the new place,
            // so the old and the new database can be open together. It is released by that same
            // object, which is why ReleaseDatabaseManager runs on both paths before moved goes out
            // of scope.
            TWDBLocalDatabaseManager& target = FSession->GetDatabaseManager(*moved);
            try {
                target.OpenDatabase(kLockTypeExclusive);
                TWDBConfigObjectManager& catalog = target.CatalogManager();
                catalog.BeginUpdate();
                try {
                    // Copies the catalog's content from the old place, already opened above, into
                    // the new one and marks it as changed so that EndUpdate has something to
                    // write.
                    target.Catalog().Assign(manager.Catalog());
                    target.Catalog().SetModified(true);
                    catalog.EndUpdate();
                } catch (...) {
                    catalog.CancelUpdate();
                    throw;
                }
                target.CloseDatabase(true);
            } catch (...) {
                target.CloseDatabase(true);
                FSession->ReleaseDatabaseManager(*moved);
                throw;
            }
            FSession->ReleaseDatabaseManager(*moved);
            // The real database takes the new path only after the catalog has been written there.
            // If that fails, its properties are still the old ones.
            database.Assign(altered);
            database.Validate();
        }
    } catch (...) {
        manager.CloseDatabase(true);
        throw;
    }
    manager.CloseDatabase(true);
}

void TWDBConfigStatements::CancelAlterDatabase(TWDBDatabaseContainer& database,
                                               std::unique_ptr<TWDBDatabaseContainer> altered) {
    altered.reset();
    CancelAlter(database);
}

// ---- DROP and RENAME ----

void TWDBConfigStatements::Drop(TWDBConfigKind kind, std::u16string_view name, bool keepContents) {
    const std::u16string operation = FormatText(u"DROP %s %s", {KindWord(kind), name});
    BeginChange(operation);
    TWDBConfig& config = FSession->Config();
    TWDBConfigObject* object = nullptr;
    TWDBLockableConfigObject* locked = nullptr;
    // Type and name are kept apart from the object: once it has left its collection it lives in
    // removed, which is gone by the time the catch block writes its message.
    std::u16string type;
    std::u16string shownName;
    try {
        object = &Find(kind, name);
        type = object->GetObjectType();
        shownName = object->GetName();
        FStatus.StatusDropping(kStatusStarted, *object);
        // For a module, text filter, word generator or migrator the system check applies to
        // everyone. For the other kinds the System user passes without it, so System may drop a
        // system role but not a system module.
        if (SystemAlwaysRefused(kind) || !RunsAsSystem()) {
            object->CheckNotSystem();
        }
        switch (kind) {
            case TWDBConfigKind::User:
            case TWDBConfigKind::Module: {
                auto& lockable = static_cast<TWDBLockableConfigObject&>(*object);
                LockExclusive(lockable);
                locked = &lockable;
                // References that may go together with the object are released first; what
                // CheckNotReferenced still finds blocks the drop. Checked the other way round, the
                // references released here would be counted too.
                if (kind == TWDBConfigKind::User) {
                    config.ReleaseAuthorizationReferences(*object);
                } else {
                    config.ReleaseModuleReferences(*object);
                }
                object->CheckNotReferenced(u"dropped");
                UnlockExclusive(lockable);
                locked = nullptr;
                break;
            }
            case TWDBConfigKind::Role:
                config.ReleaseAuthorizationReferences(*object);
                object->CheckNotReferenced(u"dropped");
                break;
            // The job's lock, unlike that of a user or module, is held beyond the switch and given
            // back only after the update has ended. The variable locked tells the code below that
            // it is still due.
            case TWDBConfigKind::Job: {
                object->CheckNotReferenced(u"dropped");
                auto& lockable = static_cast<TWDBLockableConfigObject&>(*object);
                LockExclusive(lockable);
                locked = &lockable;
                break;
            }
            case TWDBConfigKind::TextFilter:
            case TWDBConfigKind::Migrator:
                object->CheckNotReferenced(u"dropped");
                break;
            // References from databases do not block this drop; they are simply released.
            case TWDBConfigKind::WordGenerator:
                config.Databases().ReleaseReference(*object);
                break;
            case TWDBConfigKind::Database: {
                auto& database = static_cast<TWDBDatabaseContainer&>(*object);
                // Files first, then the manager, and both before the object leaves the collection,
                // since the manager is looked up by that object.
                FSession->GetDatabaseManager(database).DeleteDatabaseFiles(keepContents);
                FSession->ReleaseDatabaseManager(database);
                break;
            }
            case TWDBConfigKind::Store: {
                auto& store = static_cast<TWDBStore&>(*object);
                // A remote store's files are the other engine's: nothing to reach for.
                TWDBStoreManager* manager = store.StoreType() == kStoreTypeRemote
                                                ? FSession->FindStoreManager(store)
                                                : &FSession->GetStoreManager(store);
                // The pointer may be null when a remote store has no manager yet; dynamic_cast
                // then yields null too. So both that case and a manager that is not local skip the
                // closing and the deletion of files.
                if (auto* local = dynamic_cast<TWDBLocalStoreManager*>(manager)) {
                    local->Close(true);
                    local->DropStore(keepContents);
                }
                FSession->ReleaseStoreManager(store);
                break;
            }
        }
        TWDBConfigObjects& collection = Collection(kind);
        // Delete hands the ownership back. Holding the object in removed keeps it alive for the
        // unlock that follows EndChange.
        std::unique_ptr<TWDBConfigObject> removed = collection.Delete(PositionOf(collection, *object));
        EndChange();
        if (locked != nullptr) {
            UnlockExclusive(*locked);
            locked = nullptr;
        }
        FSession->StatusMessage(StatusText(kStatusDone, status::kDropping, type, shownName), false);
    } catch (...) {
        if (locked != nullptr) {
            UnlockExclusive(*locked);
        }
        if (object != nullptr) {
            FSession->StatusMessage(StatusText(kStatusIncomplete, status::kDropping, type, shownName),
                                    false);
        }
        CancelChange();
        throw;
    }
}

void TWDBConfigStatements::Rename(TWDBConfigKind kind, std::u16string_view name,
                                  std::u16string_view newName) {
    const std::u16string operation =
        FormatText(u"RENAME %s %s TO %s", {KindWord(kind), name, newName});
    BeginChange(operation);
    TWDBConfig& config = FSession->Config();
    TWDBConfigObject* object = nullptr;
    TWDBLockableConfigObject* locked = nullptr;
    std::u16string type;
    // Saved because SetName below may already have changed the object when an error is reported.
    std::u16string oldName;
    try {
        object = &Find(kind, name);
        type = object->GetObjectType();
        oldName = object->GetName();
        FStatus.StatusRenaming(kStatusStarted, *object);
        if (SystemAlwaysRefused(kind) || !RunsAsSystem()) {
            object->CheckNotSystem();
        }
        // Refuses an unusable new name before a reference or the object itself has been touched.
        Collection(kind).CheckRename(*object, newName);
        if (kind == TWDBConfigKind::User || kind == TWDBConfigKind::Job ||
            kind == TWDBConfigKind::Module) {
            auto& lockable = static_cast<TWDBLockableConfigObject&>(*object);
            LockExclusive(lockable);
            locked = &lockable;
        }
        // Users, roles, modules and word generators are referred to from other objects. Those
        // references are changed while the object still bears its old name, so this has to come
        // before SetName.
        switch (kind) {
            case TWDBConfigKind::User:
            case TWDBConfigKind::Role:
                config.RenameAuthorizationReferences(*object, newName);
                break;
            case TWDBConfigKind::Module:
                config.RenameModuleReferences(*object, newName);
                break;
            case TWDBConfigKind::WordGenerator:
                config.Databases().RenameReference(*object, newName);
                break;
            default:
                break;
        }
        object->SetName(newName);
        // A job's definition text contains the job's name as its second word, so it has to be
        // rewritten along with the name or the two would disagree.
        if (kind == TWDBConfigKind::Job) {
            auto& job = static_cast<TWDBJob&>(*object);
            job.SetRoutineText(RenameInDefinition(job.Routine().Text(), newName));
        }
        // Databases and stores carry an original name as well, which SetName is not relied on to
        // change.
        if (kind == TWDBConfigKind::Database || kind == TWDBConfigKind::Store) {
            object->SetOriginalName(std::u16string(newName));
        }
        // As in EndAlter, the lock goes before the update ends, and clearing the pointer keeps the
        // catch block from unlocking twice.
        if (locked != nullptr) {
            UnlockExclusive(*locked);
            locked = nullptr;
        }
        EndChange();
        FStatus.StatusRenaming(kStatusDone, *object);
    } catch (...) {
        if (locked != nullptr) {
            UnlockExclusive(*locked);
        }
        if (object != nullptr) {
            FSession->StatusMessage(StatusText(kStatusIncomplete, status::kRenaming, type, oldName),
                                    false);
        }
        CancelChange();
        throw;
    }
}

// ---- GRANT and REVOKE ----

void TWDBConfigStatements::Roles(bool grant, std::u16string_view userName,
                                 std::u16string_view roleName) {
    const std::u16string operation = FormatText(grant ? u"GRANT %s TO %s" : u"REVOKE %s FROM %s",
                                                {roleName, userName});
    BeginChange(operation);
    TWDBConfig& config = FSession->Config();
    // Becomes true once both names were found and the start message was given. Before that the two
    // texts may be empty, so the catch block reports nothing beyond the exception.
    bool started = false;
    std::u16string userText;
    std::u16string roleText;
    try {
        auto& user = static_cast<TWDBUser&>(*config.Users().FindByName(userName, true));
        auto& role = static_cast<TWDBRole&>(*config.Roles().FindByName(roleName, true));
        userText = user.GetName();
        roleText = role.GetName();
        if (grant) {
            FStatus.StatusGranting(kStatusStarted, user, role);
        } else {
            FStatus.StatusRevoking(kStatusStarted, user, role);
        }
        started = true;
        if (!RunsAsSystem()) {
            user.CheckNotSystem();
        }
        // Granting a role the user has, or revoking one the user lacks, changes nothing, but is
        // still reported as done and not as an error.
        if (grant && !user.HasRole(role)) {
            user.GrantRole(CurrentUser(), role);
        } else if (!grant && user.HasRole(role)) {
            user.RevokeRole(role);
        }
        EndChange();
        if (grant) {
            FStatus.StatusGranting(kStatusDone, user, role);
        } else {
            FStatus.StatusRevoking(kStatusDone, user, role);
        }
    } catch (...) {
        if (started) {
            FSession->StatusMessage(StatusGrantText(kStatusIncomplete,
                                                    grant ? status::kGranting : status::kRevoking,
                                                    u"role", roleText, u"user", userText),
                                    false);
        }
        CancelChange();
        throw;
    }
}

void TWDBConfigStatements::GrantRoles(std::u16string_view userName, std::u16string_view roleName) {
    Roles(true, userName, roleName);
}

void TWDBConfigStatements::RevokeRoles(std::u16string_view userName,
                                       std::u16string_view roleName) {
    Roles(false, userName, roleName);
}

void TWDBConfigStatements::Privileges(bool grant, std::u16string_view granteeName,
                                      std::u16string_view objectName, int32_t privilege,
                                      int32_t objectKind) {
    const std::u16string privilegeName(GetPrivilegeName(privilege));
    const std::u16string operation =
        FormatText(grant ? u"GRANT %s ON %s TO %s" : u"REVOKE %s ON %s FROM %s",
                   {privilegeName, objectName, granteeName});
    BeginChange(operation);
    TWDBConfig& config = FSession->Config();
    bool started = false;
    std::u16string type;
    std::u16string shownName;
    try {
        // Numbers from 0 up to and including kPrivilegeAll are accepted. The error is raised
        // inside the try block, so the update that BeginChange opened is cancelled.
        if (privilege < 0 || privilege > kPrivilegeAll) {
            RaiseWDBError(kErrorObjectNotFound, texts::kObjectNotFound,
                          {u"privilege", IntegerToStr(privilege)});
        }
        // The grantee is looked for among the users first and then among the roles. If a user and
        // a role share the name, the user is meant; only a name found in neither raises an error.
        TWDBConfigObject* grantee = config.Users().FindByName(granteeName, false);
        if (grantee == nullptr) {
            grantee = config.Roles().FindByName(granteeName, true);
        }
        // The two collections have different types, so both branches are cast to the common base
        // for the conditional to compile.
        TWDBConfigObjects& collection = objectKind == kPrivilegeObjectStore
                                            ? static_cast<TWDBConfigObjects&>(config.Stores())
                                            : static_cast<TWDBConfigObjects&>(config.Databases());
        auto& object =
            static_cast<TWDBPrivilegedConfigObject&>(*collection.FindByName(objectName, true));
        type = object.GetObjectType();
        shownName = object.GetName();
        if (grant) {
            FStatus.StatusGrantingPrivilege(kStatusStarted, privilegeName, object);
        } else {
            FStatus.StatusRevokingPrivilege(kStatusStarted, privilegeName, object);
        }
        started = true;
        if (!RunsAsSystem()) {
            object.CheckNotSystem();
        }
        auto& authorization = static_cast<TWDBAuthorization&>(*grantee);
        if (grant) {
            if (privilege == kPrivilegeAll) {
                object.GrantAllPrivileges(CurrentUser(), authorization);
            } else {
                object.GrantPrivilege(CurrentUser(), authorization, privilege);
            }
        } else if (privilege == kPrivilegeAll) {
            // Granting has a single call for all privileges, but revoking is done number by
            // number, from 0 through kLastStoredPrivilege.
            for (int32_t number = 0; number <= kLastStoredPrivilege; ++number) {
                object.RevokePrivilege(authorization, number);
            }
        } else {
            object.RevokePrivilege(authorization, privilege);
        }
        // Privilege answers worked out before this change must not outlive it, so the cache is
        // cleared once the grants have been altered.
        object.ClearPrivilegeCache();
        EndChange();
        if (grant) {
            FStatus.StatusGrantingPrivilege(kStatusDone, privilegeName, object);
        } else {
            FStatus.StatusRevokingPrivilege(kStatusDone, privilegeName, object);
        }
    } catch (...) {
        if (started) {
            FSession->StatusMessage(StatusGrantText(kStatusIncomplete,
                                                    grant ? status::kGranting : status::kRevoking,
                                                    u"privilege", privilegeName, type, shownName),
                                    false);
        }
        CancelChange();
        throw;
    }
}

void TWDBConfigStatements::GrantPrivileges(std::u16string_view granteeName,
                                           std::u16string_view objectName, int32_t privilege,
                                           int32_t objectKind) {
    Privileges(true, granteeName, objectName, privilege, objectKind);
}

void TWDBConfigStatements::RevokePrivileges(std::u16string_view granteeName,
                                            std::u16string_view objectName, int32_t privilege,
                                            int32_t objectKind) {
    Privileges(false, granteeName, objectName, privilege, objectKind);
}

// ---- Database statements ----

bool TWDBConfigStatements::RunDatabaseOperation(TWDBDatabaseOperation operation,
                                                std::u16string_view name,
                                                std::u16string_view otherName,
                                                const TWDBDatabaseOperationArgs& args) {
    const std::u16string text = FormatText(OperationText(operation), {name, otherName});
    FSession->CheckLoggedIn(text);
    // Publish and Unpublish are the only operations here that ask for a writable configuration;
    // the others get by with the login check at this point.
    if (operation == TWDBDatabaseOperation::Publish ||
        operation == TWDBDatabaseOperation::Unpublish) {
        FSession->CheckConfigurationWritable(text);
    }
    TWDBConfig& config = FSession->Config();
    TWDBConfigManager& manager = *FSession->ConfigManager();
    // The read stays open over the whole operation because the database pointers found below are
    // used until it is over. Both ways out have to call EndRead.
    manager.BeginRead();
    TWDBDatabaseContainer* database = nullptr;
    TWDBDatabaseContainer* other = nullptr;
    const bool comparing = operation == TWDBDatabaseOperation::Compare;
    // Captures the two pointers by reference while they are still null, so it may be called only
    // after the lookups. The flag started guards the call in the catch block for this reason.
    auto say = [&](int32_t phase) {
        if (comparing) {
            FStatus.StatusComparing(phase, *database, *other);
        } else {
            FSession->StatusMessage(StatusText(phase, OperationWords(operation),
                                               database->GetObjectType(), database->GetName()),
                                    false);
        }
    };
    bool started = false;
    bool complete = false;
    try {
        database = static_cast<TWDBDatabaseContainer*>(config.Databases().FindByName(name, true));
        if (comparing) {
            other = static_cast<TWDBDatabaseContainer*>(
                config.Databases().FindByName(otherName, true));
        }
        say(kStatusStarted);
        started = true;
        database->CheckNotSystem();
        if (other != nullptr) {
            other->CheckNotSystem();
            // Comparing reads both catalogs: Select on both, or an administrator.
            TWDBUser* user = FSession->EffectiveUser();
            if (user == nullptr ||
                (!config.IsAdministrator(*user) &&
                 (!database->UserHasPrivilege(*user, kPrivilegeSelect) ||
                  !other->UserHasPrivilege(*user, kPrivilegeSelect)))) {
                RaiseWDBError(kErrorPrivileges, texts::kPrivileges, {text});
            }
        }
        if (FDatabaseOperations == nullptr) {
            FSession->RaiseObjectError(*database, u"The operation is not available");
        }
        // A false result means the operation stopped early without an exception. It is reported as
        // incomplete and passed on, so callers have to look at the return value as well as catch
        // errors.
        complete = FDatabaseOperations->Run(operation, *database, other, args);
        say(complete ? kStatusDone : kStatusIncomplete);
    } catch (...) {
        if (started) {
            say(kStatusIncomplete);
        }
        manager.EndRead();
        throw;
    }
    manager.EndRead();
    return complete;
}

// ---- SET ----

void TWDBConfigStatements::Invalidate(std::vector<std::u16string> tables) {
    // The callback is optional; without one, nothing is told that the tables are out of date.
    if (OnInvalidateInformationTables) {
        OnInvalidateInformationTables(tables);
    }
}

void TWDBConfigStatements::SetStoreSetting(std::u16string& setting, std::u16string_view name,
                                           std::u16string_view tableName,
                                           std::u16string_view settingText) {
    TWDBConfigManager& manager = *FSession->ConfigManager();
    manager.BeginRead();
    try {
        // An empty name clears the setting and needs no lookup. Any other name must belong to a
        // store that can be found for the effective user, or an error is raised and the previous
        // setting stays as it was.
        if (!name.empty()) {
            FSession->Config().Stores().FindByNameForUser(name, FSession->EffectiveUser(), true);
        }
    } catch (...) {
        manager.EndRead();
        throw;
    }
    manager.EndRead();
    // Only the name is kept, not the store object, so the setting holds no pointer into the
    // configuration once the read has ended.
    setting = std::u16string(name);
    Invalidate({std::u16string(tableName)});
    FStatus.StatusSetDone(settingText);
}

void TWDBConfigStatements::SetBackupsStore(std::u16string_view name) {
    SetStoreSetting(FBackupsStore, name, u"Backups", u"backups store");
}

void TWDBConfigStatements::SetUpdatesStore(std::u16string_view name) {
    SetStoreSetting(FUpdatesStore, name, u"Updates", u"updates store");
}

void TWDBConfigStatements::SetFilesStore(std::u16string_view name) {
    SetStoreSetting(FFilesStore, name, u"Files", u"files store");
}

void TWDBConfigStatements::SetMigrator(std::u16string_view name) {
    TWDBConfigManager& manager = *FSession->ConfigManager();
    manager.BeginRead();
    try {
        // Works like SetStoreSetting: an empty name clears the migrator, an unknown one raises an
        // error before FMigrator changes.
        if (!name.empty()) {
            FSession->Config().Migrators().FindByName(name, true);
        }
    } catch (...) {
        manager.EndRead();
        throw;
    }
    manager.EndRead();
    FMigrator = std::u16string(name);
    // These information tables depend on the chosen migrator, so their content is out of date from
    // here on.
    Invalidate({u"MigratorParams", u"MigratorTables", u"MigratorViews", u"MigratorFunctions",
                u"MigratorProcedures"});
    FStatus.StatusSetDone(u"migrator");
}

// ---- Jobs ----

void TWDBConfigStatements::SetJobEnabled(std::u16string_view name, bool enabled) {
    TWDBConfigManager& manager = *FSession->ConfigManager();
    TWDBConfig& config = FSession->Config();
    // Expects the caller to have checked login and administrator rights, as it makes no such check
    // itself. An empty name stands for the whole job collection.
    manager.BeginRead();
    try {
        std::vector<TWDBJob*> jobs;
        if (name.empty()) {
            for (int32_t i = 0; i < config.Jobs().Count(); ++i) {
                jobs.push_back(&config.Jobs().Items(i));
            }
        } else {
            jobs.push_back(static_cast<TWDBJob*>(config.Jobs().FindByName(name, true)));
        }
        for (TWDBJob* job : jobs) {
            if (!RunsAsSystem()) {
                job->CheckNotSystem();
            }
            // The flag is set on the loaded job and passed to the engine by name. No update is
            // begun, so this code does not write the configuration file.
            job->SetEnabled(enabled);
            if (enabled) {
                FSession->Engine().EnableJob(job->GetName());
                FStatus.StatusEnabledDone(*job);
            } else {
                FSession->Engine().DisableJob(job->GetName());
                FStatus.StatusDisabledDone(*job);
            }
        }
    } catch (...) {
        manager.EndRead();
        throw;
    }
    manager.EndRead();
    // Done only after the loop went through without an error; a failure leaves by the rethrow
    // above.
    InvalidateJobsTable();
}

void TWDBConfigStatements::EnableJob(std::u16string_view name) {
    const std::u16string operation = FormatText(u"ENABLE JOB %s", {name});
    FSession->CheckLoggedIn(operation);
    FSession->CheckAdministrator(operation);
    SetJobEnabled(name, true);
}

void TWDBConfigStatements::DisableJob(std::u16string_view name) {
    const std::u16string operation = FormatText(u"DISABLE JOB %s", {name});
    FSession->CheckLoggedIn(operation);
    FSession->CheckAdministrator(operation);
    SetJobEnabled(name, false);
}

void TWDBConfigStatements::EnableJobs() {
    FSession->CheckLoggedIn(u"ENABLE JOBS");
    FSession->CheckAdministrator(u"ENABLE JOBS");
    // The empty name makes SetJobEnabled go through the whole collection.
    SetJobEnabled({}, true);
}

void TWDBConfigStatements::DisableJobs() {
    FSession->CheckLoggedIn(u"DISABLE JOBS");
    FSession->CheckAdministrator(u"DISABLE JOBS");
    SetJobEnabled({}, false);
}

// Answers false, without an error, when no configuration is loaded or the job is unknown. For a
// known job the engine's flag decides, the one that SetJobEnabled switches by name, and not the
// job object.
bool TWDBConfigStatements::IsJobEnabled(std::u16string_view name) {
    if (!FSession->HasConfig() || FSession->Config().Jobs().FindByName(name, false) == nullptr) {
        return false;
    }
    return FSession->Engine().GetJobFlag(name);
}

void TWDBConfigStatements::InvalidateJobsTable() {
    Invalidate({u"Jobs"});
}

void TWDBConfigStatements::ResetJob(std::u16string_view name) {
    BeginChange(FormatText(u"RESET JOB %s", {name}));
    TWDBJob* job = nullptr;
    bool locked = false;
    try {
        job = static_cast<TWDBJob*>(FSession->Config().Jobs().FindByName(name, true));
        if (!RunsAsSystem()) {
            job->CheckNotSystem();
        }
        LockExclusive(*job);
        locked = true;
        // Zero takes the place of the time stamp that ExecuteJob stores after a run.
        job->SetLastRun(0);
        UnlockExclusive(*job);
        // Cleared before EndChange, so that a failure there does not lead to a second unlock.
        locked = false;
        EndChange();
    } catch (...) {
        if (locked) {
            UnlockExclusive(*job);
        }
        CancelChange();
        throw;
    }
    FStatus.StatusResetDone(*job);
}

TWDBJob* TWDBConfigStatements::PrepareJob(std::u16string_view name) {
    // The inner try ends the read and the outer one turns a standard exception into a log entry.
    // The caller therefore sees a failure, including a missing runner, only as a null result.
    try {
        FSession->CheckLoggedIn(FormatText(u"PREPARE JOB %s", {name}));
        TWDBConfigManager& manager = *FSession->ConfigManager();
        manager.BeginRead();
        TWDBJob* job = nullptr;
        try {
            job = static_cast<TWDBJob*>(FSession->Config().Jobs().FindByName(name, true));
            if (FJobRunner == nullptr) {
                FSession->RaiseObjectError(*job, u"The job cannot be prepared");
            }
            FJobRunner->Prepare(*job);
        } catch (...) {
            manager.EndRead();
            throw;
        }
        manager.EndRead();
        return job;
    } catch (const std::exception& error) {
        FSession->LogException(error, kRequestPrepareJob);
    }
    return nullptr;
}

void TWDBConfigStatements::ExecuteJob(TWDBJob& job) {
    // Copied because the update below may replace the job objects, after which the job reference
    // can no longer be relied on. The later lookups go by this name.
    const std::u16string name = job.GetName();
    bool locked = false;
    try {
        FSession->CheckLoggedIn(FormatText(u"EXECUTE JOB %s", {name}));
        LockExclusive(job);
        locked = true;
        FSession->LogEvent(kLogCategoryInformation, kRequestExecuteJob,
                           FormatText(u"Job: %s Description: %s", {name, job.Description()}), 0);
        if (FJobRunner == nullptr) {
            FSession->RaiseObjectError(job, u"The job cannot be executed");
        }
        try {
            FJobRunner->Execute(job);
        } catch (...) {
            // The runner's preparation is undone whether the job succeeds or fails.
            FJobRunner->Unprepare(job);
            throw;
        }
        FJobRunner->Unprepare(job);
        TWDBConfigManager& manager = *FSession->ConfigManager();
        // The update is opened only after the job has run, so it is not held during the execution.
        // An exception from Execute skips this part, and the last run time then keeps its earlier
        // value.
        manager.BeginUpdate();
        try {
            // The update may have re-read the configuration: find the job again.
            auto* current = static_cast<TWDBJob*>(FSession->Config().Jobs().FindByName(name, true));
            current->SetLastRun(CurrentTimeStamp(false));
            manager.EndUpdate();
        } catch (...) {
            CancelChange();
            throw;
        }
    } catch (const std::exception& error) {
        FSession->LogException(error, kRequestExecuteJob);
    }
    // Placed after the try block so that it runs both on success and after a logged failure. The
    // job is looked up again without raising an error: if the configuration or the job is gone by
    // now, there is nothing left to unlock.
    if (locked) {
        if (auto* current = static_cast<TWDBJob*>(
                FSession->HasConfig() ? FSession->Config().Jobs().FindByName(name, false)
                                      : nullptr)) {
            UnlockExclusive(*current);
        }
    }
}

// ---- Store files ----

void TWDBConfigStatements::CopyStoreFile(std::u16string_view storeName,
                                         std::u16string_view fileName,
                                         std::u16string_view targetStore,
                                         std::u16string_view newFileName) {
    const std::u16string operation = FormatText(u"COPY FILE %s TO %s", {fileName, newFileName});
    // Opened before the try block, so a failure here leaves nothing to close. From the next step
    // on, both ways out close the source.
    TWDBStoreManager* source = FSession->OpenStore(storeName, 0, false);
    TWDBStoreManager* target = nullptr;
    TWDBConfig& config = FSession->Config();
    try {
        auto& sourceStore = static_cast<TWDBStore&>(*config.Stores().FindByName(storeName, true));
        // An empty target, or one that differs from the source name only in case, means a copy
        // within one store. That store's manager does it in a single call, without the piecewise
        // transfer below.
        if (targetStore.empty() || EqualTextNoCase(targetStore, storeName)) {
            FSession->CheckPrivilege(sourceStore, kPrivilegeCreate, operation);
            source->CopyFile(fileName, newFileName);
        } else {
            target = FSession->OpenStore(targetStore, 0, false);
            auto& targetObject =
                static_cast<TWDBStore&>(*config.Stores().FindByName(targetStore, true));
            FSession->CheckPrivilege(targetObject, kPrivilegeCreate, operation);
            // Written under the ".Tmp" name and renamed over the target when complete.
            const std::u16string tempName = ForceFileExtension(newFileName, {}, kTempExtension);
            FStatus.StatusCopyingFile(kStatusStarted, fileName, sourceStore);
            // The flags record which of the two files and the progress display are open. Each is
            // cleared as soon as its part is closed, so the catch block undoes only what is still
            // open.
            bool reading = false;
            bool writing = false;
            bool progress = false;
            bool cont = true;
            try {
                FSession->StartProgress();
                progress = true;
                TWDBMemoryStream stream(FSession->GetCharacterSet());
                const int64_t size = source->BeginReadFile(fileName);
                reading = true;
                target->BeginWriteFile(tempName);
                writing = true;
                int64_t copied = 0;
                // An empty file skips the loop and still yields an empty target. Inside the loop
                // size is above zero, so the division for the percentage is sound.
                while (cont && copied < size) {
                    stream.SetSize(0);
                    const int32_t read = source->ReadFile(stream, kStoreCopyPieceSize);
                    // Nothing read before size is reached counts as a read error; without this
                    // test the loop would make no headway and not end.
                    if (read <= 0) {
                        FSession->StoreReadError(storeName, fileName);
                    }
                    copied += read;
                    // With a size of 3, one byte copied gives 33.3 and is shown as 33, two bytes
                    // give 66.7 and are shown as 67. A false result asks for a stop, which takes
                    // effect after the current piece has been written.
                    cont = FSession->UpdateProgressPercent(static_cast<int32_t>(std::llround(
                        static_cast<double>(copied) / static_cast<double>(size) * 100.0)));
                    // The piece was just read into the stream, so the position goes back to the
                    // start before the same bytes are written out.
                    stream.SetPosition(0);
                    if (target->WriteFile(stream, read) != read) {
                        FSession->StoreWriteError(targetStore, newFileName);
                    }
                }
                if (cont) {
                    target->EndWriteFile();
                    writing = false;
                    // The old target is removed only once the new content is complete under its
                    // temporary name, so an error or a stop during the transfer leaves the old
                    // file in place.
                    target->DeleteFile(newFileName);
                    target->RenameFile(tempName, newFileName);
                } else {
                    target->CancelWriteFile();
                    writing = false;
                }
                source->EndReadFile();
                reading = false;
                // Cleared before the call, so that an exception from FinishProgress does not make
                // the catch block call it again.
                progress = false;
                FSession->FinishProgress();
            } catch (...) {
                try {
                    if (writing) {
                        target->CancelWriteFile();
                    }
                    if (reading) {
                        source->CancelReadFile();
                    }
                } catch (...) {
                    // The copy's own error is the one reported.
                }
                if (progress) {
                    FSession->FinishProgress();
                }
                FStatus.StatusCopyingFile(kStatusIncomplete, fileName, sourceStore);
                throw;
            }
            // A stopped copy is reported as incomplete but raises no exception; the method returns
            // normally.
            FStatus.StatusCopyingFile(cont ? kStatusDone : kStatusIncomplete, fileName,
                                      sourceStore);
        }
    } catch (...) {
        if (target != nullptr) {
            FSession->CloseStore(target);
        }
        FSession->CloseStore(source);
        throw;
    }
    if (target != nullptr) {
        FSession->CloseStore(target);
    }
    FSession->CloseStore(source);
}

void TWDBConfigStatements::RenameStoreFile(std::u16string_view storeName,
                                           std::u16string_view fileName,
                                           std::u16string_view newFileName) {
    TWDBStoreManager* manager = FSession->OpenStore(storeName, 0, false);
    try {
        auto& store =
            static_cast<TWDBStore&>(*FSession->Config().Stores().FindByName(storeName, true));
        // Renaming needs the Alter privilege on the store, while deleting needs Drop, and copying
        // needs Create on the store that receives the file.
        FSession->CheckPrivilege(
            store, kPrivilegeAlter,
            FormatText(u"RENAME FILE %s IN STORE %s TO %s", {fileName, storeName, newFileName}));
        FStatus.StatusRenamingFile(kStatusStarted, fileName, store);
        // The inner try reports a failed rename, for which a start message has already gone out.
        // The outer one closes the store for this and for earlier errors, such as a refused
        // privilege.
        try {
            manager->RenameFile(fileName, newFileName);
        } catch (...) {
            FStatus.StatusRenamingFile(kStatusIncomplete, fileName, store);
            throw;
        }
        FStatus.StatusRenamingFile(kStatusDone, fileName, store);
    } catch (...) {
        FSession->CloseStore(manager);
        throw;
    }
    FSession->CloseStore(manager);
}

void TWDBConfigStatements::DeleteStoreFile(std::u16string_view storeName,
                                           std::u16string_view fileName) {
    TWDBStoreManager* manager = FSession->OpenStore(storeName, 0, false);
    try {
        auto& store =
            static_cast<TWDBStore&>(*FSession->Config().Stores().FindByName(storeName, true));
        FSession->CheckPrivilege(store, kPrivilegeDrop, FormatText(u"DELETE FILE %s", {fileName}));
        FStatus.StatusDeletingFile(kStatusStarted, fileName, store);
        // Split in the same way as in RenameStoreFile: the incomplete message belongs to the
        // deletion alone, and closing the store to the outer block.
        try {
            manager->DeleteFile(fileName);
        } catch (...) {
            FStatus.StatusDeletingFile(kStatusIncomplete, fileName, store);
            throw;
        }
        FStatus.StatusDeletingFile(kStatusDone, fileName, store);
    } catch (...) {
        FSession->CloseStore(manager);
        throw;
    }
    FSession->CloseStore(manager);
}

}  // namespace wrendb
