/*
 * Runs one local session from connect to disconnect. Connect builds the configuration, lock and
 * log managers with CreateManagers and opens them with OpenConfiguration; Login then sets the user
 * whose rights the later calls check. Database and store managers are made on demand, live in the
 * handle registries and are found through maps from the catalog object to a handle and its
 * generation. Disconnect logs out, closes the configuration and lets FreeManagers offer the
 * configuration tree to the engine for a later session. Lookups in the configuration run between
 * BeginRead and EndRead, and EndRead is also called when they fail.
 */
#include "engines/wrendb/sessions/wdb_local_session_manager.h"

#include <cstring>
#include <unordered_set>
#include <utility>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_data_types.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_module.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/catalog/wdb_system_tables.h"
#include "engines/wrendb/catalog/wdb_text_filter.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/catalog/wdb_word_generator.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_log_manager.h"
#include "engines/wrendb/foundation/wdb_os_file.h"
#include "engines/wrendb/foundation/wdb_store_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sessions/wdb_cleanup_steps.h"
#include "engines/wrendb/sessions/wdb_config_lock_manager.h"
#include "engines/wrendb/sessions/wdb_config_manager.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sessions/wdb_local_log_manager.h"
#include "engines/wrendb/storage/wdb_table_names.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

// One text serves an unknown user, a wrong password, a DoLogin that returns false and a session
// without managers, so the message doesn't tell which of them it was.
constexpr std::u16string_view kIncorrectLogin = u"The user name or password is incorrect";
constexpr std::u16string_view kLoginAborted = u"Login aborted";
constexpr std::u16string_view kTooManyLogins =
    u"The maximum number of login attempts has been exceeded";
constexpr std::u16string_view kConfigurationPathEmpty = u"The configuration path is empty";
constexpr std::u16string_view kRemoteStoreLocal =
    u"A remote store cannot be the target of a local operation";
// Filled by RaiseStoreError in this order: the store's object type, its name and the message.
constexpr std::u16string_view kStoreError = u"Error with the %s %s (%s)";

// Module requests.
constexpr int32_t kModuleConfigPath = 1;
constexpr int32_t kModuleTempTablesPath = 2;
constexpr int32_t kModuleProgress = 3;
constexpr int32_t kModuleStatus = 4;
constexpr int32_t kModuleLog = 5;

// The calling thread's number as the system gives it, asked once per thread: every log record
// carries it, and asking is a system call. A forked child's thread has a number of its own, so
// a fork moves the generation (ForkGeneration) and the child's thread asks again.
struct TKnownThreadID {
    // Zero marks an entry that was never filled.
    uint32_t Generation = 0;
    uint32_t ID = 0;
};
thread_local TKnownThreadID tKnownThreadID;

uint32_t CallingThreadID(const TWDBEnvironment& environment) {
    const uint32_t generation = ForkGeneration();
    // Generation 0 would match an entry that was never filled and return thread number 0, so in
    // that case the system is asked on each call and nothing is kept.
    if (generation == 0) {
        return environment.GetThreadID();
    }
    TKnownThreadID& known = tKnownThreadID;
    if (known.Generation != generation) {
        // The number is stored before the generation: if GetThreadID throws, the entry still
        // counts as out of date and the next call asks again.
        known.ID = environment.GetThreadID();
        known.Generation = generation;
    }
    return known.ID;
}

// "User <name> logged in" and "... logged out", laid out in one allocation: written at every
// login and logout.
std::u16string UserRecordText(std::u16string_view name, std::u16string_view what) {
    constexpr std::u16string_view kUser = u"User ";
    std::u16string text;
    text.reserve(kUser.size() + name.size() + what.size());
    text.append(kUser).append(name).append(what);
    return text;
}

// Collation option bits 20-23 (case, accent, kana, width).
constexpr int32_t kCollationOptionBits = 0x00F00000;

// One row of the built-in type list. Type alone doesn't identify a row: Char, VarChar and GUID
// share TWDBDataType::Char and differ only in SubType, with 130, 0 and 140.
struct TDataTypeEntry {
    std::u16string_view Name;
    std::u16string_view Description;
    TWDBDataType Type;
    int32_t SubType;
};

// In the interval rows SubType is a set of bits, one for each field: year 4, month 2, day 128,
// hour 64, minute 32, second 16, millisecond 8. A range adds up the bits of the fields it spans,
// so Day To Minute is 128 + 64 + 32 = 224 and Second To MSecond is 16 + 8 = 24. A new interval row
// has to follow the same sum.
constexpr TDataTypeEntry kDataTypes[] = {
    {u"Char", u"Fixed-length character type", TWDBDataType::Char, 130},
    {u"VarChar", u"Variable-length character type", TWDBDataType::Char, 0},
    {u"GUID", u"GUID type", TWDBDataType::Char, 140},
    {u"Byte", u"Fixed-length binary type", TWDBDataType::Byte, 130},
    {u"VarByte", u"Variable-length binary type", TWDBDataType::Byte, 0},
    {u"BLOB", u"Large variable-length binary object type", TWDBDataType::Blob, 0},
    {u"CLOB", u"Large variable-length character object type", TWDBDataType::Blob, 150},
    {u"Boolean", u"Boolean type", TWDBDataType::Boolean, 0},
    {u"SmallInt", u"Signed 16-bit integer type", TWDBDataType::SmallInt, 0},
    {u"Integer", u"Signed 32-bit integer type", TWDBDataType::Integer, 0},
    {u"BigInt", u"Signed 64-bit integer type", TWDBDataType::BigInt, 0},
    {u"Float", u"Double-precision floating point type", TWDBDataType::Float, 0},
    {u"Decimal", u"Fixed-point numeric type with a maximum scale of 4", TWDBDataType::Decimal, 0},
    {u"Date", u"Date type", TWDBDataType::Date, 0},
    {u"Time", u"Time type", TWDBDataType::Time, 0},
    {u"Timestamp", u"Date and time type", TWDBDataType::Timestamp, 0},
    {u"Interval Year", u"Interval between two dates in years", TWDBDataType::YearMonthInterval, 4},
    {u"Interval Year To Month", u"Interval between two dates in years and months",
     TWDBDataType::YearMonthInterval, 6},
    {u"Interval Month", u"Interval between two dates in months", TWDBDataType::YearMonthInterval,
     2},
    {u"Interval Day", u"Interval between two dates in days", TWDBDataType::DayTimeInterval, 128},
    {u"Interval Day To Hour", u"Interval between two dates in days and hours",
     TWDBDataType::DayTimeInterval, 192},
    {u"Interval Day To Minute", u"Interval between two dates in days, hours, and minutes",
     TWDBDataType::DayTimeInterval, 224},
    {u"Interval Day To Second", u"Interval between two dates in days, hours, minutes, and seconds",
     TWDBDataType::DayTimeInterval, 240},
    {u"Interval Day To MSecond",
     u"Interval between two dates in days, hours, minutes, seconds, and milliseconds",
     TWDBDataType::DayTimeInterval, 248},
    {u"Interval Hour", u"Interval between two dates and/or times in hours",
     TWDBDataType::DayTimeInterval, 64},
    {u"Interval Hour To Minute", u"Interval between two dates and/or times in hours and minutes",
     TWDBDataType::DayTimeInterval, 96},
    {u"Interval Hour To Second",
     u"Interval between two dates and/or times in hours, minutes, and seconds",
     TWDBDataType::DayTimeInterval, 112},
    {u"Interval Hour To MSecond",
     u"Interval between two dates and/or times in hours, minutes, seconds, and milliseconds",
     TWDBDataType::DayTimeInterval, 120},
    {u"Interval Minute", u"Interval between two dates and/or times in minutes",
     TWDBDataType::DayTimeInterval, 32},
    {u"Interval Minute To Second",
     u"Interval between two dates and/or times in minutes and seconds",
     TWDBDataType::DayTimeInterval, 48},
    {u"Interval Minute To MSecond",
     u"Interval between two dates and/or times in minutes, seconds, and milliseconds",
     TWDBDataType::DayTimeInterval, 56},
    {u"Interval Second", u"Interval between two dates and/or times in seconds",
     TWDBDataType::DayTimeInterval, 16},
    {u"Interval Second To MSecond",
     u"Interval between two dates and/or times in seconds and milliseconds",
     TWDBDataType::DayTimeInterval, 24},
    {u"Interval MSecond", u"Interval between two dates and/or times in milliseconds",
     TWDBDataType::DayTimeInterval, 8},
};

// The data types and collations a session offers its configuration.
void AddDataTypesAndCollations(TWDBConfig& config, const TWDBEnvironment& environment,
                               bool unicode) {
    TWDBDataTypes& types = config.DataTypes();
    for (const TDataTypeEntry& entry : kDataTypes) {
        std::unique_ptr<TWDBConfigObject> item = types.NewItem();
        // NewItem returns the base class; the cast relies on this list creating TWDBDataTypeObject
        // items.
        auto& type = static_cast<TWDBDataTypeObject&>(*item);
        type.SetName(entry.Name);
        type.SetDescription(entry.Description);
        type.SetDataType(entry.Type);
        type.SetSubType(entry.SubType);
        types.Add(std::move(item));
    }
    TWDBCollations& collations = config.Collations();
    // Names met so far, upper-cased: the locale list is long, and a search per name would
    // make this quadratic.
    std::unordered_set<std::u16string> names;
    // Adds a collation unless its name was met before. Only a to z are folded for the comparison,
    // and the first entry with a name wins, so a locale abbreviated "uni" would be left out after
    // the binary collation UNI.
    auto add = [&](int32_t id, std::u16string_view name, std::u16string_view description) {
        std::u16string key(name);
        for (char16_t& c : key) {
            if (c >= u'a' && c <= u'z') {
                c = static_cast<char16_t>(c - u'a' + u'A');
            }
        }
        if (!names.insert(std::move(key)).second) {
            return;
        }
        std::unique_ptr<TWDBConfigObject> item = collations.NewItem();
        item->SetIDRaw(id);
        item->SetName(name);
        item->SetDescription(description);
        collations.Add(std::move(item));
    };
    // The binary collation goes in first and takes ID 0; only its name and description depend on
    // the character set. The loop below skips locales with ID 0, which would clash with it.
    add(0, unicode ? u"UNI" : u"ANSI", unicode ? u"Unicode (Binary)" : u"ANSI (Binary)");
    for (int32_t i = 0; i < environment.LocaleCount(); ++i) {
        const TWDBLocale& locale = environment.Locale(i);
        if (locale.LocaleId != 0 && !locale.Abbreviation.empty()) {
            add(locale.LocaleId, locale.Abbreviation, locale.LanguageName);
        }
    }
}

// Copies text into a module's buffer as 8-bit or UTF-16 text (the configuration's character
// set); without a buffer the byte length is given back in size; a buffer too small for the
// text is left alone.
void CopyToModule(std::u16string_view text, bool unicode, int32_t* size, void* data) {
    // Without size neither the buffer's capacity nor the place for the answer is known, so nothing
    // is copied.
    if (size == nullptr) {
        return;
    }
    // Counts bytes, without a terminator, and none is written either: a path of 5 code units needs
    // 10 bytes as UTF-16 and 5 as 8-bit text. A module asks first with null data, then calls again
    // with a buffer of at least that size.
    const int32_t length = static_cast<int32_t>(text.size()) * (unicode ? 2 : 1);
    if (data == nullptr) {
        *size = length;
        return;
    }
    if (*size < length) {
        return;
    }
    if (unicode) {
        std::memcpy(data, text.data(), static_cast<size_t>(length));
    } else {
        auto* bytes = static_cast<uint8_t*>(data);
        for (size_t i = 0; i < text.size(); ++i) {
            // Code units from 256 up have no 8-bit form here and become a question mark. It is one
            // byte for each code unit, so a surrogate pair gives two question marks and the length
            // computed above still holds.
            bytes[i] = static_cast<uint8_t>(text[i] < 256 ? text[i] : u'?');
        }
    }
    *size = length;
}

// Reads text that a module passes in. A missing size or buffer, or a size of zero or less, gives
// an empty string. For UTF-16 the size is halved and an odd last byte is dropped: size 7 gives 3
// code units, and 6 bytes are copied. For 8-bit text each byte becomes the code unit of the same
// value.
std::u16string FromModule(bool unicode, const int32_t* size, const void* data) {
    if (size == nullptr || data == nullptr || *size <= 0) {
        return {};
    }
    if (unicode) {
        std::u16string text(static_cast<size_t>(*size / 2), u'\0');
        std::memcpy(text.data(), data, text.size() * 2);
        return text;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::u16string(bytes, bytes + *size);
}

}  // namespace

// ---- Handles ------------------------------------------------------------------------------------

TWDBLocalSessionManager::THandleRef TWDBLocalSessionManager::THandleMap::Take(int32_t handle) {
    // A handle is used directly as an index, so the vector grows to the highest handle seen:
    // handle 5 on an empty map makes 6 slots, all at generation 0. The reference returned carries
    // the generation of this moment.
    if (Generations.size() <= static_cast<size_t>(handle)) {
        Generations.resize(static_cast<size_t>(handle) + 1, 0);
    }
    return {handle, Generations[static_cast<size_t>(handle)]};
}

// A reference holds until its handle is released. If handle 3 was taken at generation 0, released
// and then given to another manager, the slot stands at 1 and the old reference fails, so it can't
// lead to the new owner. Handles of zero or below don't pass.
bool TWDBLocalSessionManager::THandleMap::Valid(const THandleRef& ref) const {
    return ref.Handle > 0 && static_cast<size_t>(ref.Handle) < Generations.size() &&
           Generations[static_cast<size_t>(ref.Handle)] == ref.Generation;
}

// Moving the generation on makes the references taken for this handle so far invalid at once,
// without searching for them. The slot itself stays, since the registry may give the same number
// out again.
void TWDBLocalSessionManager::THandleMap::Release(int32_t handle) {
    if (handle > 0 && static_cast<size_t>(handle) < Generations.size()) {
        ++Generations[static_cast<size_t>(handle)];
    }
}

// ---- Construction -------------------------------------------------------------------------------

TWDBLocalSessionManager::TWDBLocalSessionManager(TWDBEngineManager& engine,
                                                 bool informationTablesWanted)
    : TWDBExecutionSession(engine, false),
      FSettings(std::make_unique<TWDBLocalSessionEngineManagerSettings>(engine, *this)),
      FInformationTablesWanted(informationTablesWanted) {}

TWDBLocalSessionManager::~TWDBLocalSessionManager() {
    // An exception that leaves a destructor ends the program, so whatever Disconnect throws has to
    // stop here.
    try {
        Disconnect();
    } catch (...) {
        // A session that goes away leaves nothing open; the failure was logged where it could be.
    }
}

int32_t TWDBLocalSessionManager::GetCharacterSet() {
    return FSettings->CharacterSet();
}

// Login and Logout, the only changes of GetUserName, move the stamp too.
uint64_t TWDBLocalSessionManager::PrivilegeStamp() {
    return TWDBConfigObjectManager::TreeStamp();
}

std::u16string TWDBLocalSessionManager::GetUserName() {
    return FCurrentUser != nullptr ? FCurrentUser->GetName() : std::u16string();
}

// Points at the user's own name and so saves the copy that GetUserName makes; null when nobody is
// logged in. The pointer mustn't be kept past the logout.
const std::u16string* TWDBLocalSessionManager::LoggedInUserName() {
    return FCurrentUser != nullptr ? &FCurrentUser->Name() : nullptr;
}

uint32_t TWDBLocalSessionManager::GetTickCount() {
    return TWDBEnvironment::GetTickCount();
}

uint32_t TWDBLocalSessionManager::GetElapsedTicks(uint32_t start, uint32_t stop) {
    return TWDBEnvironment::GetElapsedTicks(start, stop);
}

std::u16string TWDBLocalSessionManager::GetCollationName(int32_t collationId) {
    return Engine().Environment().GetCollationName(collationId, GetCharacterSet());
}

TWDBLocalExprEvaluator& TWDBLocalSessionManager::Evaluator() {
    // The evaluator exists only from CreateManagers to FreeManagers. Asking for it outside that
    // time raises an error instead of giving null, and Config below does the same.
    if (!FEvaluator) {
        RaiseWDBError(kErrorObjectNotOpen, texts::kObjectNotOpen,
                      {u"session", SessionName(), u"EVALUATE"});
    }
    return *FEvaluator;
}

TWDBConfig& TWDBLocalSessionManager::Config() {
    if (!FConfig) {
        RaiseWDBError(kErrorObjectNotOpen, texts::kObjectNotOpen,
                      {u"session", SessionName(), u"CONFIGURATION"});
    }
    return *FConfig;
}

std::u16string TWDBLocalSessionManager::ConfigFileName(std::u16string_view configPath,
                                                       std::u16string_view fileName) const {
    // There are three cases. On disk the name goes under configPath. In shared memory the bare
    // file name is used, so sessions with the same name meet in the same file. In private memory
    // the name goes into this session's own folder, and configPath plays no part.
    if (!FSettings->ConfigMemory()) {
        return FileInFolder(configPath, fileName);
    }
    if (!FSettings->PrivateConfigMemory()) {
        return std::u16string(fileName);
    }
    return PrivateMemoryFolder(fileName);
}

// Doesn't look at the memory settings: the path is in the session's own folder even when the
// configuration file lies on disk or in shared memory.
std::u16string TWDBLocalSessionManager::ConfigurationDatabasePath() const {
    return PrivateMemoryFolder(u"Configuration");
}

std::u16string TWDBLocalSessionManager::PrivateMemoryFolder(std::u16string_view name) const {
    // In-memory names never reach the file system, but "\" and "/" still separate their
    // parts: the identity and the session name, both chosen by the client, go in as one
    // encoded part each, so no name can climb into another session's folder.
    // The encoding depends on the two texts alone: the thread keeps its last pair encoded, as
    // a program's sessions connect again and again under the same identity and name.
    struct TEncodedNames {
        bool Known = false;
        std::u16string Identity;
        std::u16string Session;
        std::u16string EncodedIdentity;
        std::u16string EncodedSession;
    };
    thread_local TEncodedNames last;
    if (!last.Known || last.Identity != ClientIdentity() || last.Session != SessionName()) {
        // Known goes down before the encoding and up again after the last copy, so an exception
        // midway can't leave new names paired with old encodings.
        last.Known = false;
        last.EncodedIdentity = EncodeNameComponent(ClientIdentity());
        last.EncodedSession = EncodeNameComponent(SessionName());
        last.Identity.assign(ClientIdentity());
        last.Session.assign(SessionName());
        last.Known = true;
    }
    const std::u16string& identity = last.EncodedIdentity;
    // The session number keeps apart sessions with the same identity and name. It isn't part of
    // the cached pair, because sessions on one thread can share the names but not the number.
    const std::u16string id = IntegerToStr(SessionID());
    const std::u16string& session = last.EncodedSession;
    // The encoded identity app, session 12, the encoded session name main and the name
    // Configuration give app\12\main\Configuration. The 3 in the reserve is for the three
    // separators.
    std::u16string folder;
    folder.reserve(identity.size() + id.size() + session.size() + 3 + name.size());
    folder.append(identity).append(1, u'\\').append(id).append(1, u'\\');
    folder.append(session).append(1, u'\\').append(name);
    return folder;
}

// ---- Managers -----------------------------------------------------------------------------------

namespace {

// A disconnected session's configuration tree with the file state it was loaded from or saved
// as (see KeptConfigurationKey and FreeManagers).
struct TKeptConfiguration : TWDBEngineKeptState {
    // The tree and its file state travel as a pair: CreateManagers installs the first as FConfig
    // and hands the second to AdoptTree.
    std::unique_ptr<TWDBConfig> Config;
    TWDBConfigObjectManager::TTreeState Tree;
};

}  // namespace

// Sessions may exchange a tree only when everything in this key agrees: path, configuration name,
// both extensions, character set, module caching and large file support. A setting that changes
// how the tree is loaded has to be added here. The null characters keep the boundaries, so name
// "ab" with extension "c" differs from "a" with "bc".
std::u16string TWDBLocalSessionManager::KeptConfigurationKey() const {
    const std::u16string_view parts[] = {FSettings->ConfigName(), FSettings->ConfigExtension(),
                                         FSettings->LockExtension()};
    // Built once per connect: its room is taken at once instead of grown part by part.
    size_t length = FSettings->ConfigPath().size() + 8;
    for (std::u16string_view part : parts) {
        length += part.size();
    }
    std::u16string key;
    key.reserve(length);
    key = FSettings->ConfigPath();
    for (std::u16string_view part : parts) {
        key += u'\0';
        key += part;
    }
    key += u'\0';
    key += char16_t(u'0' + FSettings->CharacterSet());
    key += FSettings->CacheModules() ? u'1' : u'0';
    key += FSettings->LargeFileSupport() ? u'1' : u'0';
    return key;
}

// Builds the session's parts in order of dependence: the lock manager needs the configuration and
// the file manager, the configuration manager and the log manager need the lock manager. A second
// call does nothing. If a step throws, FreeManagers takes down what was built, so the session has
// either all its managers or none.
void TWDBLocalSessionManager::CreateManagers(bool takeKept) {
    if (FManagersCreated) {
        return;
    }
    try {
        // ConfigFileName uses the path only for a configuration on disk, so only there is an empty
        // path an error.
        if (!FSettings->ConfigMemory() && FSettings->ConfigPath().empty()) {
            throw EWDBException(kErrorConfiguration, std::u16string(kConfigurationPathEmpty));
        }
        FEvaluator = std::make_unique<TWDBLocalExprEvaluator>(FSettings->CharacterSet(),
                                                              FSettings->StandardNullBehavior());
        std::unique_ptr<TKeptConfiguration> kept;
        // Settings cannot change while connected: the key holds until the disconnect.
        FKeptConfigurationKey.clear();
        // A configuration in memory keeps an empty key, and an empty key means that no tree is
        // taken from the engine here and none is offered to it in FreeManagers.
        if (!FSettings->ConfigMemory()) {
            FKeptConfigurationKey = KeptConfigurationKey();
        }
        if (takeKept && !FKeptConfigurationKey.empty()) {
            std::unique_ptr<TWDBEngineKeptState> state = Engine().TakeState(FKeptConfigurationKey);
            // The type is tested before ownership moves. A state of another type stays with its
            // unique_ptr and is destroyed at the end of this block; a matching one is released
            // there and taken over as the derived type.
            if (auto* configuration = dynamic_cast<TKeptConfiguration*>(state.get())) {
                state.release();
                kept.reset(configuration);
            }
        }
        if (kept != nullptr) {
            FConfig = std::move(kept->Config);
        } else {
            FConfig = std::make_unique<TWDBConfig>(FSettings->CharacterSet());
        }
        FConfig->SetName(FSettings->ConfigName());
        FConfig->SetConfigPath(FSettings->ConfigPath());
        FConfig->SetCacheModules(FSettings->CacheModules());
        // Needed for a kept tree as well, since the handlers of the session that had it before
        // were removed by ClearEvents.
        InstallConfigEvents();
        FFileManager = &Engine().GetConfigFileManager(FSettings->ConfigMemory(),
                                                      FSettings->LargeFileSupport());
        // Filled when first wanted: most sessions never list them.
        FConfig->SetBuiltInListsDefiner([config = FConfig.get(), &environment = Engine().Environment(),
                                         unicode = FConfig->GetCharacterSet() != 0] {
            // The function holds the configuration by its address and not through this session.
            // Moving the unique_ptr to another owner doesn't change that address, so the function
            // still fits a tree that was kept and taken again.
            AddDataTypesAndCollations(*config, environment, unicode);
        });
        FLockManager = std::make_unique<TWDBConfigLockManager>(*FConfig, *this, *FFileManager);
        FLockManager->SetLockFileName(NameWithExtension(FSettings->ConfigName(), FSettings->LockExtension()));
        FConfigManager =
            std::make_unique<TWDBConfigManager>(*FConfig, *this, *FFileManager, *FLockManager);
        FConfigManager->SetFileName(NameWithExtension(FSettings->ConfigName(), FSettings->ConfigExtension()));
        // Built from the finished configuration file name, so SetFileName has to come first.
        FConfigManager->SetBackupFileName(
            NameWithExtension(FConfigManager->FileName(), FSettings->OldExtension()));
        // Tracking serves the later decision to keep the tree: FreeManagers asks TreeMatchesFile
        // only when there is a key, which is the case only on disk. An adopted tree brings the
        // file state it was kept with.
        if (!FSettings->ConfigMemory()) {
            FConfigManager->SetTrackTree(true);
            if (kept != nullptr) {
                FConfigManager->AdoptTree(std::move(kept->Tree));
            }
        }
        FConfigManager->OnAfterLoadSave = [this](TWDBConfigObjectManager&,
                                                 TWDBLockableConfigObject&) {
            // A load or save can change what the information tables show. Without a logged-in user
            // nothing is done here, because Login invalidates them itself.
            if (IsLoggedIn() && FConfigDatabase != nullptr) {
                FConfigDatabase->InvalidateInformationTables();
            }
        };
        // The version is set when saving and not when loading, so a configuration loaded with
        // another version number keeps it in memory until it is next written.
        FConfigManager->OnBeforeSave = [this](TWDBConfigObjectManager&, TWDBLockableConfigObject&) {
            FConfig->SetVersion(kCurrentConfigVersion);
        };
        FLog = std::make_unique<TWDBLog>(FConfig.get());
        FLog->SetName(FSettings->ConfigName());
        FLogManager =
            std::make_unique<TWDBLocalLogManager>(*FLog, *this, *FFileManager, *FLockManager);
        FLogManager->SetLogFileName(NameWithExtension(FSettings->ConfigName(), FSettings->LogExtension()));
        FLogManager->SetMaxLogFileSize(FSettings->MaxLogFileSize());
        FLogEvent = std::make_unique<TWDBLogEvent>(*FLogManager);
        // These choices last for one connection; a reconnect starts without them.
        FBackupsStore.clear();
        FFilesStore.clear();
        FUpdatesStore.clear();
        FMigrator.clear();
        FInformationCollation.clear();
        FInformationCollationID = 0;
        FManagersCreated = true;
    } catch (...) {
        FreeManagers();
        throw;
    }
}

// Works at any stage of construction, as CreateManagers calls it after a failure, so each pointer
// may still be null. Only Disconnect passes keep, and only after the configuration was closed
// without an error.
void TWDBLocalSessionManager::FreeManagers(bool keep) {
    // A tree is kept only as its file holds it: no change of this session unwritten (it
    // writes the same body), no lock, catalog, module or job of this session in it, not
    // read-only, and the next session checks the file's bytes before taking it.
    std::unique_ptr<TKeptConfiguration> kept;
    if (keep && FConfig && FConfigManager && !FKeptConfigurationKey.empty() &&
        FCurrentUser == nullptr && !FConfig->ReadOnly() && FConfigManager->TreeMatchesFile() &&
        !FConfig->HoldsSessionState()) {
        kept = std::make_unique<TKeptConfiguration>();
        // Has to be taken while FConfigManager still exists. The tree itself moves further down,
        // once the managers that refer to it are gone.
        kept->Tree = FConfigManager->TakeTreeState();
    }
    // Goes against the order of construction: the event refers to the log manager, the log manager
    // to the log and the lock manager, and those to the configuration. The file manager comes from
    // the engine, so only the pointer to it is dropped.
    FLogEvent.reset();
    FLogManager.reset();
    FLog.reset();
    FConfigManager.reset();
    FLockManager.reset();
    FFileManager = nullptr;
    FEvaluator.reset();
    FDatabaseHandles.Refs.clear();
    FStoreHandles.Refs.clear();
    FManagersCreated = false;
    if (kept != nullptr) {
        // Nothing of this session refers to the tree any more: another thread's next connect
        // may take it at once.
        FConfig->ClearEvents();
        kept->Config = std::move(FConfig);
        Engine().KeepState(std::move(FKeptConfigurationKey), std::move(kept));
    }
    FConfig.reset();
}

// The handlers capture this session, so they mustn't stay on a tree that goes to another one;
// FreeManagers clears them before it hands the tree on.
void TWDBLocalSessionManager::InstallConfigEvents() {
    TWDBConfig& config = *FConfig;
    // Catalog brackets of the databases that user and role changes reach.
    config.OnOpenDatabase = [this](TWDBConfig&, TWDBDatabaseContainer& database) {
        TWDBLocalDatabaseManager& manager = GetDatabaseManager(database);
        manager.OpenDatabase(TWDBLocalDatabaseManager::kLockShared);
        // If the read can't begin, the opening just above is taken back, so a failed bracket
        // doesn't hold the database open.
        try {
            manager.CatalogManager().BeginRead();
        } catch (...) {
            manager.CloseDatabase(false);
            throw;
        }
    };
    config.OnCloseDatabase = [this](TWDBConfig&, TWDBDatabaseContainer& database) {
        // Looks up the manager without creating one: if it was released inside the bracket, for
        // example by a drop, there is nothing left to close.
        if (TWDBLocalDatabaseManager* manager = FindDatabaseManager(database)) {
            manager->CatalogManager().EndRead();
            manager->CloseDatabase(false);
        }
    };
    config.OnBeginCatalogUpdate = [this](TWDBConfig&, TWDBDatabaseContainer& database) {
        TWDBLocalDatabaseManager& manager = GetDatabaseManager(database);
        manager.OpenDatabase(TWDBLocalDatabaseManager::kLockShared);
        try {
            manager.CatalogManager().BeginUpdate();
        } catch (...) {
            manager.CloseDatabase(false);
            throw;
        }
    };
    // Common end of both update brackets. The database is closed once on either path, after the
    // catalog has ended or cancelled its update, and an error from the catalog goes on only after
    // that close.
    auto endUpdate = [this](TWDBDatabaseContainer& database, bool cancel) {
        if (TWDBLocalDatabaseManager* manager = FindDatabaseManager(database)) {
            try {
                if (cancel) {
                    manager->CatalogManager().CancelUpdate();
                } else {
                    manager->CatalogManager().EndUpdate();
                }
            } catch (...) {
                manager->CloseDatabase(false);
                throw;
            }
            manager->CloseDatabase(false);
        }
    };
    config.OnCancelCatalogUpdate = [endUpdate](TWDBConfig&, TWDBDatabaseContainer& database) {
        endUpdate(database, true);
    };
    config.OnEndCatalogUpdate = [endUpdate](TWDBConfig&, TWDBDatabaseContainer& database) {
        endUpdate(database, false);
    };
    // A dropped database or store takes its manager with it.
    config.OnObjectDropped = [this](TWDBConfig&, TWDBConfigObject& object) {
        // The handle maps are keyed by the object's address. An entry left behind after a drop
        // could match a later object at the same address and give it the wrong manager. Other
        // kinds of object have no manager here and pass through.
        if (auto* database = dynamic_cast<TWDBDatabaseContainer*>(&object)) {
            ReleaseDatabaseManager(*database);
        } else if (auto* store = dynamic_cast<TWDBStore*>(&object)) {
            ReleaseStoreManager(*store);
        }
    };
    config.OnModuleRequest = [this](TWDBConfig&, TWDBModule&, int32_t request, int32_t* size,
                                    void* data) { ModuleRequest(request, size, data); };
    config.OnGetCollationName = [this](TWDBConfig&, int32_t collationId, std::u16string& name) {
        name = GetInformationCollationName(collationId);
    };
}

// ---- Connecting ---------------------------------------------------------------------------------

void TWDBLocalSessionManager::Connect(std::u16string_view clientIdentity,
                                      std::u16string_view sessionName,
                                      std::u16string_view sessionDescription) {
    // A second Connect is no error, but its identity, name and description are ignored.
    if (Connected()) {
        return;
    }
    // A kept configuration tree whose file changed since is dropped, and the connect starts
    // again with a fresh tree.
    auto undo = [this] {
        try {
            CloseConfiguration();
        } catch (...) {
            // The error that stopped the connection is the one reported.
        }
        // The managers are freed last because CloseConfiguration works through them. An error
        // while closing is dropped, and both of these steps still run.
        TWDBSessionManager::Disconnect();
        FreeManagers();
    };
    // Two rounds at most. The first may take a kept tree; if its file has changed,
    // EAdoptedTreeStale undoes the connect and the second round builds a new tree. Any other error
    // from opening is undone in the same way but passed on at once, without a second try.
    for (bool takeKept : {true, false}) {
        CreateManagers(takeKept);
        TWDBSessionManager::Connect(clientIdentity, sessionName, sessionDescription);
        try {
            OpenConfiguration();
            return;
        } catch (const TWDBConfigObjectManager::EAdoptedTreeStale&) {
            undo();
        } catch (...) {
            undo();
            throw;
        }
    }
}

// A failing logout doesn't stop the rest. A failing close still disconnects the base class and
// frees the managers before the error goes on, and the tree is then not kept. Without a
// connection, only managers left from an earlier attempt are freed.
void TWDBLocalSessionManager::Disconnect() {
    if (Connected()) {
        try {
            LogoutUser(true);
        } catch (...) {
            // Logged by Logout; disconnecting goes on.
        }
        if (Connected()) {
            try {
                CloseConfiguration();
            } catch (...) {
                TWDBSessionManager::Disconnect();
                FreeManagers();
                throw;
            }
            // Comes after CloseConfiguration, which uses the client identity and the session name
            // to work out which private memory files to delete.
            TWDBSessionManager::Disconnect();
            FreeManagers(true);
            return;
        }
    }
    FreeManagers();
}

void TWDBLocalSessionManager::OpenConfiguration() {
    // The lock manager opens first, since the configuration and log managers were built on it, and
    // CloseConfiguration closes it last.
    FLockManager->Open();
    FConfigManager->Open();
    FLogManager->Open();
    FConfig->ConfigurationDatabase()->SetPath(ConfigurationDatabasePath());
    // Nothing is opened for the configuration database here. The flag only allows
    // ConfigurationDatabase to make its manager at first use.
    FConfigDatabaseAvailable = true;
}

TWDBLocalDatabaseManager* TWDBLocalSessionManager::ConfigurationDatabase() {
    // While the flag is down no manager is made and the caller gets whatever FConfigDatabase
    // holds, which may be null. A call during closing therefore doesn't bring the database back.
    if (FConfigDatabase != nullptr || !FConfigDatabaseAvailable) {
        return FConfigDatabase;
    }
    TWDBDatabaseContainer& configuration = *FConfig->ConfigurationDatabase();
    // Calls CreateDatabaseManager directly, because GetDatabaseManager would send this database
    // back here and never end.
    TWDBLocalDatabaseManager& manager = CreateDatabaseManager(configuration);
    // The "Configuration" database lies in the session's own folder of the configuration's
    // memory, and its catalog holds only the information tables this session defines: no
    // other session or process reads it, so it stays in memory without a catalog file.
    manager.Catalog().SetTransient(true);
    try {
        manager.OpenDatabase(TWDBLocalDatabaseManager::kLockShared);
    } catch (...) {
        ReleaseDatabaseManager(configuration);
        throw;
    }
    // Set before the information tables are made, so that a request for the configuration database
    // during that work gets this manager. If the work fails, ReleaseDatabaseManager sets the
    // pointer back to null.
    FConfigDatabase = &manager;
    if (FInformationTablesWanted) {
        // The information tables come with the database: a failure takes both, and the next
        // use makes them again.
        try {
            CreateInformationTables();
        } catch (...) {
            ReleaseDatabaseManager(configuration);
            throw;
        }
    }
    return FConfigDatabase;
}

void TWDBLocalSessionManager::CloseConfiguration() {
    // From here on ConfigurationDatabase makes no new manager, which would otherwise miss the
    // closing below.
    FConfigDatabaseAvailable = false;
    // Stops a second closing that starts from inside one of the steps below, and a closing of a
    // session that has no configuration.
    if (FClosingConfiguration || !FConfig) {
        return;
    }
    FClosingConfiguration = true;
    TWDBCleanupSteps steps;
    steps.Run([&] { FConfig->UnloadAllModules(); });
    // Every database and store manager closes by force; the registries empty.
    int32_t n = 0;
    TWDBHandleObject* object = nullptr;
    while (Databases().FindNext(n, object)) {
        auto* manager = static_cast<TWDBLocalDatabaseManager*>(object);
        // The configuration database is left for its own step below, where it closes under the
        // System user.
        if (manager != FConfigDatabase) {
            steps.Run([&] { manager->CloseDatabase(true); });
        }
    }
    n = 0;
    while (Stores().FindNext(n, object)) {
        auto* store = static_cast<TWDBStoreManager*>(object);
        steps.Run([&] { store->Close(); });
    }
    if (FConfigDatabase != nullptr) {
        // The System user is in place for this close alone. It is taken off the stack on both
        // paths, so a failed close doesn't leave the session acting as System.
        steps.Run([&] {
            PushCurrentUser();
            SetCurrentUser(u"System");
            try {
                FConfigDatabase->CloseDatabase(true);
            } catch (...) {
                PopCurrentUser();
                throw;
            }
            PopCurrentUser();
        });
        FConfigDatabase = nullptr;
    }
    steps.Run([&] { Databases().Clear(); });
    steps.Run([&] { Stores().Clear(); });
    // No reference may outlive the registries. The generations are not moved on here, so an old
    // reference would still pass Valid if its handle were given out again.
    FDatabaseHandles.Refs.clear();
    FStoreHandles.Refs.clear();
    if (FSettings->ConfigMemory() && FSettings->PrivateConfigMemory()) {
        steps.Run([&] { FConfigManager->Close(); });
        steps.Run([&] { FLogManager->Close(); });
        steps.Run([&] { FLockManager->Close(); });
        // These names lie in this session's own folder, so the files are of no use once it closes.
        // They are deleted after their managers have closed, each in a step of its own, and a file
        // that was never written, such as a backup, is skipped.
        for (const std::u16string& name :
             {FConfigManager->GetFileName(), FConfigManager->GetBackupFileName(),
              FLogManager->GetLogFileName(), FLockManager->GetLockFileName()}) {
            steps.Run([&] {
                if (FFileManager->FileExists(name)) {
                    FFileManager->DeleteFile(name);
                }
            });
        }
    } else {
        steps.Run([&] { FConfigManager->Close(); });
        steps.Run([&] { FLogManager->Close(); });
        steps.Run([&] { FLockManager->Close(); });
    }
    // Goes down before RaiseFirst, which can throw; with the flag still up, every later
    // CloseConfiguration would return at once.
    FClosingConfiguration = false;
    steps.RaiseFirst();
}

// ---- Login --------------------------------------------------------------------------------------

void TWDBLocalSessionManager::Login(std::u16string_view userName, std::u16string_view password) {
    try {
        if (!FConfigManager) {
            // Without a configuration manager there is no user list to search, so the login fails
            // as it would with a wrong name.
            RaiseWDBError(kErrorLoginFailed, texts::kLoginFailed, {kIncorrectLogin});
        }
        FConfigManager->BeginRead();
        try {
            std::u16string name(userName);
            std::u16string secret(password);
            // With both name and password given, the first round uses them as they are. If either
            // is empty, DoLogin is asked first, and after a failed round it is asked in any case.
            const bool ask = name.empty() || secret.empty();
            int32_t attempts = 0;
            bool cont = true;
            // A session that already has a user skips the loop: the call succeeds and leaves that
            // user in place, whatever name was passed.
            while (FCurrentUser == nullptr) {
                if (ask || attempts > 0) {
                    // There are two ways to stop: DoLogin returning false raises the incorrect
                    // login error, and cont set to false raises the aborted one.
                    if (!DoLogin(name, cont, secret)) {
                        RaiseWDBError(kErrorLoginFailed, texts::kLoginFailed, {kIncorrectLogin});
                    }
                    if (!cont) {
                        RaiseWDBError(kErrorLoginFailed, texts::kLoginFailed, {kLoginAborted});
                    }
                }
                auto* user = static_cast<TWDBUser*>(FConfig->Users().FindByName(name, false));
                if (user != nullptr && user->CheckPassword(secret)) {
                    // A user whose lock cannot be had is not logged in.
                    FLockManager->LockObject(*user, kLockTypeShared, TWDBLockManager::kNoTimeOut);
                    FCurrentUser = user;
                    FCurrentUserID = user->ID();
                    // What the information tables show, and a kept privilege check of the
                    // logged-in user, depend on who that is.
                    InvalidateAllInformationTables();
                    TWDBConfigObjectManager::TreeChanged();
                    LogEvent(kLogEventInformation, kRequestLoginToSession,
                             UserRecordText(user->Name(), u" logged in"), 0);
                    break;
                }
                FCurrentUser = nullptr;
                FCurrentUserID = 0;
                name.clear();
                secret.clear();
                // Counts failed rounds, so the limit raises its error right after the last allowed
                // failure, without asking again. Name and password were cleared above, so DoLogin
                // doesn't see the rejected ones.
                ++attempts;
                if (attempts >= kMaxLoginAttempts) {
                    RaiseWDBError(kErrorLoginFailed, texts::kLoginFailed, {kTooManyLogins});
                }
            }
        } catch (...) {
            FConfigManager->EndRead();
            throw;
        }
        FConfigManager->EndRead();
    } catch (const std::exception& e) {
        LogFailure(e, kRequestLoginToSession);
        throw;
    }
}

void TWDBLocalSessionManager::Logout() { LogoutUser(false); }

// With closing set, as Disconnect does, the lock is given back by UnlockObjectBeforeClose instead
// of UnlockObject. Whether or not the unlock works, the session ends up without a user. Without a
// logged-in user nothing happens.
void TWDBLocalSessionManager::LogoutUser(bool closing) {
    if (FCurrentUser == nullptr) {
        return;
    }
    try {
        if (closing) {
            FLockManager->UnlockObjectBeforeClose(*FCurrentUser, kLockTypeShared);
        } else {
            FLockManager->UnlockObject(*FCurrentUser, kLockTypeShared);
        }
        // Written before FCurrentUser is cleared, because both the text and the record's user
        // field take the name from it.
        LogEvent(kLogEventInformation, kRequestLogoutFromSession,
                 UserRecordText(FCurrentUser->Name(), u" logged out"), 0);
        FCurrentUser = nullptr;
        FCurrentUserID = 0;
        InvalidateAllInformationTables();
        TWDBConfigObjectManager::TreeChanged();
    } catch (const std::exception& e) {
        // The user is forgotten before the failure is logged, so that record has an empty user
        // field.
        FCurrentUser = nullptr;
        FCurrentUserID = 0;
        TWDBConfigObjectManager::TreeChanged();
        LogFailure(e, kRequestLogoutFromSession);
        throw;
    }
}

void TWDBLocalSessionManager::CheckLoggedIn(std::u16string_view operation) {
    if (!IsLoggedIn()) {
        RaiseWDBError(kErrorNotLoggedIn, texts::kNotLoggedIn, {operation});
    }
}

// Looks the user up by the name that is current now, which can be a pushed one such as System, and
// not by FCurrentUser, who logged in. Privilege checks therefore follow the user stack. The result
// is null without a configuration or when no user has that name.
TWDBUser* TWDBLocalSessionManager::EffectiveUser() {
    if (!FConfig) {
        return nullptr;
    }
    return static_cast<TWDBUser*>(FConfig->Users().FindByName(CurrentUser(), false));
}

TWDBUser* TWDBLocalSessionManager::GetStackTopUser() {
    // An empty stack has no top name to look up, so it gives null just as an unknown name does.
    if (!FConfig || UserStackDepth() == 0) {
        return nullptr;
    }
    return static_cast<TWDBUser*>(FConfig->Users().FindByName(StackTopUser(), false));
}

// Null stands for the effective user, here and in IsAdministratorUser. If there is no effective
// user either, the answer is false.
bool TWDBLocalSessionManager::IsSystemUser(TWDBUser* user) {
    if (user == nullptr) {
        user = EffectiveUser();
    }
    return user != nullptr && FConfig && user == FConfig->SystemUser();
}

bool TWDBLocalSessionManager::IsAdministratorUser(TWDBUser* user) {
    if (user == nullptr) {
        user = EffectiveUser();
    }
    return user != nullptr && FConfig && FConfig->IsAdministrator(*user);
}

void TWDBLocalSessionManager::CheckAdministrator(std::u16string_view operation) {
    if (!IsAdministratorUser()) {
        RaiseWDBError(kErrorAdministrator, texts::kAdministrator, {operation});
    }
}

void TWDBLocalSessionManager::CheckConfigurationWritable(std::u16string_view operation) {
    // Says nothing about the connection: without a configuration the check passes.
    if (FConfig && FConfig->IsReadOnly()) {
        RaiseWDBError(kErrorObjectReadOnly, texts::kObjectReadOnly,
                      {u"configuration", FConfig->GetName(), operation});
    }
}

void TWDBLocalSessionManager::RaiseObjectError(const TWDBConfigObject& object,
                                               std::u16string_view text) {
    RaiseWDBError(kErrorConfigObject, texts::kConfigObject,
                  {object.GetObjectType(), object.GetName(), text});
}

// ---- Databases and stores -----------------------------------------------------------------------

TWDBLocalDatabaseManager& TWDBLocalSessionManager::GetDatabaseManager(
    TWDBDatabaseContainer& database) {
    if (TWDBLocalDatabaseManager* manager = FindDatabaseManager(database)) {
        return *manager;
    }
    // The configuration database takes its own way because it needs a transient catalog and
    // possibly the information tables, which CreateDatabaseManager doesn't set up.
    if (&database == FConfig->ConfigurationDatabase() && FConfigDatabaseAvailable) {
        return *ConfigurationDatabase();
    }
    return CreateDatabaseManager(database);
}

TWDBLocalDatabaseManager& TWDBLocalSessionManager::CreateDatabaseManager(
    TWDBDatabaseContainer& database) {
    TWDBFileManager& files = Engine().GetDatabaseFileManager(
        database.GetName(), database.InMemory(), FSettings->LargeFileSupport());
    auto manager = std::make_unique<TWDBLocalDatabaseManager>(
        *this, database, files, &database != FConfig->CursorCacheDatabase());
    // Add comes before Take because the registry gives the manager the handle that Take records.
    Databases().Add(*manager, false);
    FDatabaseHandles.Refs[&database] = FDatabaseHandles.Take(manager->Handle());
    // From here the unique_ptr no longer owns the manager. ReleaseDatabaseManager deletes it by
    // hand after taking it out of the registry.
    return *manager.release();
}

TWDBLocalDatabaseManager* TWDBLocalSessionManager::FindDatabaseManager(
    const TWDBDatabaseContainer& database) const {
    auto it = FDatabaseHandles.Refs.find(&database);
    if (it == FDatabaseHandles.Refs.end() || !FDatabaseHandles.Valid(it->second)) {
        return nullptr;
    }
    // The cast only gets past Databases() not being const; the lookup changes nothing in the
    // session.
    return dynamic_cast<TWDBLocalDatabaseManager*>(
        const_cast<TWDBLocalSessionManager*>(this)->Databases().Find(it->second.Handle));
}

void TWDBLocalSessionManager::ReleaseDatabaseManager(TWDBDatabaseContainer& database) {
    auto it = FDatabaseHandles.Refs.find(&database);
    if (it == FDatabaseHandles.Refs.end()) {
        return;
    }
    // Copied, because erasing the entry also destroys the reference it holds.
    const THandleRef ref = it->second;
    FDatabaseHandles.Refs.erase(it);
    if (!FDatabaseHandles.Valid(ref)) {
        return;
    }
    FDatabaseHandles.Release(ref.Handle);
    auto* manager = dynamic_cast<TWDBLocalDatabaseManager*>(Databases().Find(ref.Handle));
    if (manager == nullptr) {
        return;
    }
    // Lets ConfigurationDatabase make a new manager later instead of returning the one deleted
    // below.
    if (manager == FConfigDatabase) {
        FConfigDatabase = nullptr;
    }
    // Remove only takes the manager out of the registry, so it is deleted separately, once no
    // lookup can find it.
    Databases().Remove(*manager, false);
    delete manager;
}

// Follows the scheme of the databases: one manager for a store, made at first use, registered and
// found again by the store's address.
TWDBStoreManager& TWDBLocalSessionManager::GetStoreManager(TWDBStore& store) {
    if (TWDBStoreManager* manager = FindStoreManager(store)) {
        return *manager;
    }
    std::unique_ptr<TWDBStoreManager> manager = CreateStoreManager(store);
    Stores().Add(*manager, false);
    FStoreHandles.Refs[&store] = FStoreHandles.Take(manager->Handle());
    return *manager.release();
}

TWDBStoreManager* TWDBLocalSessionManager::FindStoreManager(const TWDBStore& store) const {
    auto it = FStoreHandles.Refs.find(&store);
    if (it == FStoreHandles.Refs.end() || !FStoreHandles.Valid(it->second)) {
        return nullptr;
    }
    return dynamic_cast<TWDBStoreManager*>(
        const_cast<TWDBLocalSessionManager*>(this)->Stores().Find(it->second.Handle));
}

void TWDBLocalSessionManager::ReleaseStoreManager(TWDBStore& store) {
    auto it = FStoreHandles.Refs.find(&store);
    if (it == FStoreHandles.Refs.end()) {
        return;
    }
    const THandleRef ref = it->second;
    FStoreHandles.Refs.erase(it);
    if (!FStoreHandles.Valid(ref)) {
        return;
    }
    // Moves the generation on before the lookup, so the handle counts as released even if no
    // manager is found under it.
    FStoreHandles.Release(ref.Handle);
    auto* manager = dynamic_cast<TWDBStoreManager*>(Stores().Find(ref.Handle));
    if (manager != nullptr) {
        Stores().Remove(*manager, false);
        delete manager;
    }
}

TWDBDatabaseManager* TWDBLocalSessionManager::OpenDatabase(std::u16string_view name) {
    return &OpenDatabaseEx(name, TWDBLocalDatabaseManager::kLockShared);
}

TWDBLocalDatabaseManager& TWDBLocalSessionManager::OpenDatabaseEx(std::u16string_view name,
                                                                  int32_t lockType) {
    try {
        if (!IsLoggedIn()) {
            // The operation's text names it only in the error.
            CheckLoggedIn(FormatText(u"OPEN DATABASE %s", {name}));
        }
        FConfigManager->BeginRead();
        TWDBDatabaseContainer* database = nullptr;
        try {
            database =
                static_cast<TWDBDatabaseContainer*>(FConfig->Databases().FindByName(name, false));
            TWDBUser* user = EffectiveUser();
            // A user with neither the select nor the execute privilege gets the same not-found
            // error as for a name that doesn't exist, so the error doesn't reveal the database.
            // Either privilege is enough, and administrators skip the test.
            if (database != nullptr && user != nullptr && !FConfig->IsAdministrator(*user) &&
                !database->UserHasPrivilege(*user, kPrivilegeSelect) &&
                !database->UserHasPrivilege(*user, kPrivilegeExecute)) {
                database = nullptr;
            }
            if (database == nullptr) {
                FConfig->Databases().RaiseNotFoundByName(name);
            }
        } catch (...) {
            FConfigManager->EndRead();
            throw;
        }
        FConfigManager->EndRead();
        TWDBLocalDatabaseManager& manager = GetDatabaseManager(*database);
        // A manager whose opening fails stays registered, and the next call for this database
        // tries it again.
        manager.OpenDatabase(lockType);
        return manager;
    } catch (const std::exception& e) {
        LogFailure(e, kRequestOpenDatabase);
        throw;
    }
}

TWDBStoreManager* TWDBLocalSessionManager::OpenStore(std::u16string_view name, int32_t mode,
                                                     bool localOnly) {
    (void)mode;
    try {
        const std::u16string operation = FormatText(u"OPEN STORE %s", {name});
        CheckLoggedIn(operation);
        FConfigManager->BeginRead();
        TWDBStore* store = nullptr;
        try {
            store = static_cast<TWDBStore*>(FConfig->Stores().FindByName(name, false));
            TWDBUser* user = EffectiveUser();
            // For a store only the select privilege counts, and a store the user may not read is
            // reported as not found, as with databases.
            if (store != nullptr && user != nullptr && !FConfig->IsAdministrator(*user) &&
                !store->UserHasPrivilege(*user, kPrivilegeSelect)) {
                store = nullptr;
            }
            if (store == nullptr) {
                FConfig->Stores().RaiseNotFoundByName(name);
            }
            // Tested after the privilege, so a user without rights learns neither that the store
            // exists nor that it is remote.
            if (localOnly && store->StoreType() == kStoreTypeRemote) {
                RaiseStoreError(*store, kRemoteStoreLocal);
            }
        } catch (...) {
            FConfigManager->EndRead();
            throw;
        }
        FConfigManager->EndRead();
        TWDBStoreManager& manager = GetStoreManager(*store);
        manager.Open();
        return &manager;
    } catch (const std::exception& e) {
        LogFailure(e, kRequestOpenStore);
        throw;
    }
}

void TWDBLocalSessionManager::RaiseStoreError(const TWDBStore& store, std::u16string_view text) {
    RaiseWDBError(kErrorStore, kStoreError, {store.GetObjectType(), store.GetName(), text});
}

// ---- Information collation ----------------------------------------------------------------------

void TWDBLocalSessionManager::SetInformationCollation(std::u16string_view name) {
    TWDBConfig& config = Config();
    FConfigManager->BeginRead();
    try {
        int32_t id = 0;
        // An empty name, ANSI and UNI stand for no locale and keep ID 0. Any other name has to be
        // in the collation list.
        if (!name.empty() && !EqualTextNoCase(name, u"ANSI") && !EqualTextNoCase(name, u"UNI")) {
            id = config.Collations().FindByName(name, true)->ID();
        }
        // Name and ID change only after the lookup has worked, so an unknown name leaves the
        // former choice in force.
        FInformationCollation = std::u16string(name);
        FInformationCollationID = id;
    } catch (...) {
        FConfigManager->EndRead();
        throw;
    }
    FConfigManager->EndRead();
    InvalidateAllInformationTables();
}

void TWDBLocalSessionManager::InvalidateAllInformationTables() {
    // Reached without asking IsOpen. The loop below meets this database again in the registry if
    // it is open, which only repeats the invalidation.
    if (FConfigDatabase != nullptr) {
        FConfigDatabase->InvalidateInformationTables();
    }
    int32_t n = 0;
    TWDBHandleObject* object = nullptr;
    while (Databases().FindNext(n, object)) {
        auto* manager = static_cast<TWDBLocalDatabaseManager*>(object);
        if (manager->IsOpen()) {
            manager->InvalidateInformationTables();
        }
    }
}

std::u16string TWDBLocalSessionManager::GetInformationCollationName(int32_t collationId) {
    if (FInformationCollation.empty()) {
        return GetCollationName(collationId);
    }
    // Takes the locale from the chosen collation and the comparison options from the one asked
    // for. With the chosen ID 0x409 and collationId 0x00100407, the options are 0x00100000 and the
    // result is 0x00100409.
    const int32_t id = FInformationCollationID | (collationId & kCollationOptionBits);
    int32_t charSet = GetCharacterSet();
    // ANSI and UNI both have ID 0 and differ only in the character set, so the chosen name has to
    // override that of the session.
    if (EqualTextNoCase(FInformationCollation, u"ANSI")) {
        charSet = 0;
    } else if (EqualTextNoCase(FInformationCollation, u"UNI")) {
        charSet = 1;
    }
    return Engine().Environment().GetCollationName(id, charSet);
}

// ---- Log ----------------------------------------------------------------------------------------

void TWDBLocalSessionManager::LogEvent(int32_t category, int32_t requestCode,
                                       std::u16string_view text, int32_t errorCode) {
    // The category changes before the filter below, so these two errors are logged only if
    // warnings are included, whatever category the caller passed.
    if (errorCode == kErrorRowModified || errorCode == kErrorRowNotVisible) {
        category = kLogEventWarning;
    }
    // The log objects can be null: a Login without a connection fails and still comes here, and
    // its record is dropped.
    if (!LogCategoryIncluded(FSettings->LogCategories(), category) || !FLogManager || !FLogEvent) {
        return;
    }
    try {
        TWDBLogEvent& event = *FLogEvent;
        event.Category = category;
        event.RequestCode = requestCode;
        event.ErrorCode = errorCode;
        // The event is the session's one record, filled again in place at every write.
        event.Description.assign(text);
        event.LogTimeStamp = CurrentTimeStamp(false);
        SetLogEventSource(event);
        FLogManager->WriteEvent(event);
    } catch (...) {
        // A log that cannot be written does not add an error to the one being logged.
    }
}

void TWDBLocalSessionManager::SetLogEventSource(TWDBLogEvent& event) {
    event.Version = kEngineVersion;
    event.Build = kEngineBuild;
    // The assign calls copy into strings the event already holds, so repeated records can reuse
    // their memory.
    event.ProductType.assign(kLocalProductType);
    if (const std::u16string* user = LoggedInUserName()) {
        event.User.assign(*user);
    } else {
        event.User = GetUserName();
    }
    event.Process.assign(ClientIdentity());
    event.ThreadID = static_cast<int32_t>(CallingThreadID(Engine().Environment()));
    event.SessionID = SessionID();
    event.SessionName = SessionName();
    event.SessionDescription = SessionDescription();
}

void TWDBLocalSessionManager::LogFailure(const std::exception& error, int32_t requestCode) {
    LogException(error, requestCode);
}

// An engine error keeps its own text and code; any other exception is logged with its what() text
// and kErrorOther. LogEvent swallows a failure to write, so the callers can go on to rethrow the
// original error.
void TWDBLocalSessionManager::LogException(const std::exception& exception, int32_t requestCode) {
    if (const auto* engine = dynamic_cast<const EWDBException*>(&exception)) {
        LogEvent(kLogEventError, requestCode, engine->ErrorText(), engine->ErrorCode());
    } else {
        LogEvent(kLogEventError, requestCode, platform::text::U16(exception.what()), kErrorOther);
    }
}

// ---- Modules ------------------------------------------------------------------------------------

void TWDBLocalSessionManager::ModuleRequest(int32_t request, int32_t* size, void* data) {
    const bool unicode = GetCharacterSet() != 0;
    // The roles of size and data depend on the request: the path requests fill the buffer, status
    // and log read text from it, and progress uses both as plain numbers.
    switch (request) {
        case kModuleConfigPath:
            CopyToModule(FSettings->ConfigPath(), unicode, size, data);
            break;
        case kModuleTempTablesPath:
            CopyToModule(FSettings->TempTablesPath(), unicode, size, data);
            break;
        case kModuleProgress: {
            // Here data holds a percentage, taken as 0 when missing, and size is not a length but
            // the answer: 1 to go on, 0 to stop.
            const int32_t percent = data != nullptr ? *static_cast<int32_t*>(data) : 0;
            const bool cont = ForceProgressPercent(percent);
            if (size != nullptr) {
                *size = cont ? 1 : 0;
            }
            break;
        }
        case kModuleStatus:
            StatusMessage(FromModule(unicode, size, data), false);
            break;
        case kModuleLog:
            LogMessage(FromModule(unicode, size, data));
            break;
        // An unknown request number is ignored and leaves size and data as they were.
        default:
            break;
    }
}

}  // namespace wrendb
