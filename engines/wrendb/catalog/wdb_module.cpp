// Design notes: module libraries.
//
// States: unloaded (FLibrary null) -> loaded (Load; UseCount counts the uses) -> prepared
// (PrepareModule: kind validated, callback installed, exports resolved) -> unloaded again by
// Unload when forced or at the last use (unless modules are cached: the library stays and
// only OnModuleUnloaded fires).
//
// Invariants:
//   1. Every Load and every PrepareModule takes one use; each use ends with one Unload. A
//      failed PrepareModule gives its use back itself.
//   2. FContext is registered in the context registry exactly while the library is loaded
//      with a callback installed; freeing the library removes it first, so a module thread
//      calling back after that gets false, and waits for callbacks running on other threads,
//      so no callback ever reaches a freed module.
//   3. The export table is cleared whenever the library is freed.
//
// The context registry: slots with a generation each; a context is (generation << 12) | slot
// with slot 1..4095. A freed slot's generation moves on, so an old context never names a new
// module.

#include "engines/wrendb/catalog/wdb_module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_os_file.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_strings_list.h"
#include "engines/wrendb/foundation/wdb_version_info.h"
#include "platform/text/unicode.h"

namespace wrendb {

// The exports in lookup order; the index is the slot in TWDBModuleExports.
enum ExportIndex : int {
    // The order matters: LoadLibrary resolves the common exports from the first entry to
    // kCloseWDBModule as one range, and ResolveExports does the same for the exports of a kind. A
    // new entry must stay inside its group and be added at the same position in kExportNames.
    kValidateWDBModule,
    kValidateWDBModuleCharacterSet,
    kSetWDBModuleCallbackFunction,
    kOpenWDBModule,
    kGetWDBModuleErrorMsg,
    kCloseWDBModule,
    // From here the exports belong to one kind each: routines take 6 and 7, text filters 8 and 9,
    // word generators 10, and migrators 11 to 28.
    kCallWDBRoutine,
    kGetWDBOutputParams,
    kCallWDBTextFilter,
    kGetWDBOutputText,
    kCallWDBWordGenerator,
    kGetWDBParams,
    kSetWDBParams,
    kGetWDBObjectNames,
    kGetWDBCreateObjectStatement,
    kGetWDBTableNames,
    kGetWDBCreateTableStatement,
    kGetWDBIndexNames,
    kGetWDBCreateIndexStatement,
    kGetWDBTriggerNames,
    kGetWDBCreateTriggerStatement,
    kGetWDBViewNames,
    kGetWDBCreateViewStatement,
    kGetWDBFunctionNames,
    kGetWDBCreateFunctionStatement,
    kGetWDBProcedureNames,
    kGetWDBCreateProcedureStatement,
    kGetWDBRowsToInsert,
    kGetWDBInsertStatement,
    kExportCount
};

namespace {

// Parallel to ExportIndex. A name left out at the end would compile and leave a null pointer that
// is then handed to dlsym.
constexpr const char* kExportNames[kExportCount] = {
    "ValidateWDBModule",
    "ValidateWDBModuleCharacterSet",
    "SetWDBModuleCallbackFunction",
    "OpenWDBModule",
    "GetWDBModuleErrorMsg",
    "CloseWDBModule",
    "CallWDBRoutine",
    "GetWDBOutputParams",
    "CallWDBTextFilter",
    "GetWDBOutputText",
    "CallWDBWordGenerator",
    "GetWDBParams",
    "SetWDBParams",
    "GetWDBObjectNames",
    "GetWDBCreateObjectStatement",
    "GetWDBTableNames",
    "GetWDBCreateTableStatement",
    "GetWDBIndexNames",
    "GetWDBCreateIndexStatement",
    "GetWDBTriggerNames",
    "GetWDBCreateTriggerStatement",
    "GetWDBViewNames",
    "GetWDBCreateViewStatement",
    "GetWDBFunctionNames",
    "GetWDBCreateFunctionStatement",
    "GetWDBProcedureNames",
    "GetWDBCreateProcedureStatement",
    "GetWDBRowsToInsert",
    "GetWDBInsertStatement",
};

using TCallback = uint8_t (*)(uint32_t, int32_t, int32_t*, void*);
using TValidate = uint8_t (*)(int32_t);
using TSetCallback = uint8_t (*)(uint32_t, TCallback);
using TOpen = uint8_t (*)(void**);
using TClose = uint8_t (*)(void*);
// Buffers and texts are passed as void*: their element type follows the character set.
using TText0 = uint8_t (*)(void*, void*, int32_t*);                            // h, buf, len
using TText1 = uint8_t (*)(void*, const void*, void*, int32_t*);               // h, a, buf, len
using TText2 = uint8_t (*)(void*, const void*, const void*, void*, int32_t*);  // h, a, b, ...
using TObjectStatement = uint8_t (*)(void*, const void*, const void*, int32_t, void*, int32_t*);
using TCallRoutine = uint8_t (*)(void*, const void*, void*, int32_t);
using TTextFilter = uint8_t (*)(void*, const void*, const void*, int32_t);
using TWordGenerator = uint8_t (*)(void*, int32_t, const void*, int32_t, void*, int32_t, int32_t*,
                                   int32_t*, int32_t);
using TSetParams = uint8_t (*)(void*, void*, int32_t);
using TRowsToInsert = uint8_t (*)(void*, const void*, int32_t*);

// A null pointer gives an empty text, which covers dlerror returning null when it has nothing to
// report.
std::u16string FromUtf8(const char* text) {
    return text != nullptr ? platform::text::U16(text) : std::u16string();
}

// Reads errno at the moment of the call, so it has to run before another system or library call
// can overwrite the value.
std::u16string LastOSErrorText() {
    return FromUtf8(std::strerror(errno));
}

// ---- Context registry ----

class TModuleContexts {
public:
    // Twelve bits of the context hold the slot and the other 20 the generation. Slot 1 in
    // generation 1 gives (1 << 12) | 1 = 4097.
    static constexpr uint32_t kSlotBits = 12;
    static constexpr uint32_t kSlots = 1u << kSlotBits;

    uint32_t Register(TWDBModule* module) {
        std::lock_guard<std::mutex> guard(FMutex);
        // The table is sized once, at the first registration, and never grows. Unregister depends
        // on this, since it keeps a reference to an entry while its wait releases the mutex.
        if (FEntries.empty()) {
            FEntries.resize(kSlots);
        }
        // Slot 0 is skipped, so a context of 0 can stand for "not registered".
        for (uint32_t slot = 1; slot < kSlots; ++slot) {
            Entry& entry = FEntries[slot];
            // A slot whose callbacks are still running keeps its module until they return.
            if (entry.Module == nullptr && entry.Callers.empty()) {
                entry.Module = module;
                // The generation moves on each time the slot is taken, so contexts of the slot's
                // previous module stop matching. It wraps within 20 bits: after 1048575 the masked
                // sum is 0, which is replaced by 1.
                entry.Generation = (entry.Generation + 1) & 0xFFFFF;
                if (entry.Generation == 0) {
                    entry.Generation = 1;
                }
                return (entry.Generation << kSlotBits) | slot;
            }
        }
        // With all 4095 slots taken the result is 0, a context that Enter refuses.
        return 0;
    }

    // Refuses new callbacks at once, then waits until those running on other threads have
    // returned, so the module can be freed afterwards. A callback on this thread (the module's
    // handler unloading it) is not waited for: it would never return.
    void Unregister(uint32_t context) {
        std::unique_lock<std::mutex> guard(FMutex);
        const uint32_t slot = context & (kSlots - 1);
        // A context of 0 or of an earlier generation is ignored, so it cannot detach the module
        // that holds the slot now.
        if (slot != 0 && slot < FEntries.size() &&
            FEntries[slot].Generation == (context >> kSlotBits)) {
            Entry& entry = FEntries[slot];
            // Clearing the module under the mutex is what refuses new callbacks; the generation
            // stays as it is until the slot is taken again.
            entry.Module = nullptr;
            const std::thread::id self = std::this_thread::get_id();
            // The wait gives up the mutex, which Leave needs to remove its thread. Meanwhile
            // Register cannot hand the slot out, because Callers is not empty. With no callers the
            // condition holds at once.
            FReturned.wait(guard, [&] {
                return std::all_of(entry.Callers.begin(), entry.Callers.end(),
                                   [&](std::thread::id id) { return id == self; });
            });
        }
    }

    // The module a context names, entered for one callback; null for a stale or forged
    // context. Every non-null result is followed by one Leave.
    TWDBModule* Enter(uint32_t context) {
        std::lock_guard<std::mutex> guard(FMutex);
        const uint32_t slot = context & (kSlots - 1);
        if (slot == 0 || slot >= FEntries.size()) {
            return nullptr;
        }
        Entry& entry = FEntries[slot];
        // The null test covers the time between Unregister and the next Register, when the
        // generation still matches.
        if (entry.Generation != (context >> kSlotBits) || entry.Module == nullptr) {
            return nullptr;
        }
        // Noted under the same lock as the test above: either Unregister sees this caller and
        // waits for it, or this call sees the cleared module and is refused.
        entry.Callers.push_back(std::this_thread::get_id());
        return entry.Module;
    }

    void Leave(uint32_t context) {
        {
            std::lock_guard<std::mutex> guard(FMutex);
            // No generation check is needed: Register does not reuse a slot that still has
            // callers, so the slot is still the one Enter used, even if the module was
            // unregistered in between.
            std::vector<std::thread::id>& callers = FEntries[context & (kSlots - 1)].Callers;
            // Removes one entry only. A thread inside two nested callbacks is listed twice and
            // must stay listed until the outer one returns.
            callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
        }
        // Wakes all waiters, because threads unregistering different slots share this condition
        // variable and each has to test its own slot.
        FReturned.notify_all();
    }

private:
    struct Entry {
        TWDBModule* Module = nullptr;
        uint32_t Generation = 0;
        // The threads inside a callback through this slot, once per nested call.
        std::vector<std::thread::id> Callers;
    };
    std::mutex FMutex;
    std::condition_variable FReturned;
    std::vector<Entry> FEntries;
};

// One registry for the whole process, built at first use; the language makes that initialization
// thread-safe.
TModuleContexts& ModuleContexts() {
    static TModuleContexts contexts;
    return contexts;
}

// The one function handed to the modules. It may be called on any thread, and it finds the module
// through the context number, so a late call meets a refused number instead of a dangling pointer.
uint8_t EngineModuleCallback(uint32_t context, int32_t request, int32_t* size, void* data) {
    TWDBModule* module = ModuleContexts().Enter(context);
    if (module == nullptr) {
        return 0;
    }
    const bool answered = module->HandleRequest(request, size, data);
    // Reached on every path because HandleRequest is noexcept; a missed Leave would block
    // Unregister on another thread for good. The module pointer is not used after the request, as
    // the handler may have unloaded the module.
    ModuleContexts().Leave(context);
    return answered ? 1 : 0;
}

// A text argument in the engine's character set, zero-terminated.
class TModuleText {
public:
    // Character set 1 keeps the UTF-16 text, other values convert it to ANSI. Only the chosen
    // member is filled.
    TModuleText(int32_t charSet, std::u16string_view text) : FUnicode(charSet == 1) {
        if (FUnicode) {
            FWide.assign(text);
        } else {
            FNarrow = UnicodeToAnsiStr(text, 0);
        }
    }
    // The pointer belongs to this object, so the object has to outlive the module call that
    // receives it.
    const void* Data() const {
        return FUnicode ? static_cast<const void*>(FWide.c_str())
                        : static_cast<const void*>(FNarrow.c_str());
    }

private:
    bool FUnicode;
    std::u16string FWide;
    std::string FNarrow;
};

}  // namespace

struct TWDBModuleExports {
    // A null address means that the export was not looked up or was not found; in the second case
    // LookupError at the same index holds the loader's text for the later error.
    std::array<void*, kExportCount> Address{};
    std::array<std::u16string, kExportCount> LookupError;
};

std::u16string_view GetModuleKindName(int32_t kind) noexcept {
    switch (kind) {
        case kModuleKindExternalRoutines:
            return u"External Routines";
        case kModuleKindTextFilter:
            return u"Text Filter";
        case kModuleKindWordGenerator:
            return u"Word Generator";
        case kModuleKindMigrator:
            return u"Migrator";
        default:
            return {};
    }
}

std::u16string_view GetModuleCharacterSetName(int32_t charSet) noexcept {
    return charSet == 0 ? u"ANSI" : charSet == 1 ? u"Unicode" : std::u16string_view{};
}

// ---- TWDBModule ------------------------------------------------------------------------------

TWDBModule::TWDBModule(TWDBConfigObject* root)
    : TWDBLockableConfigObject(root),
      FExports(std::make_unique<TWDBModuleExports>()),
      FParamStream(kStreamCharSetRaw) {}

TWDBModule::~TWDBModule() {
    // Destructors never throw: the events of a forced unload may.
    try {
        // Forced, so the library goes even while uses are counted or modules are cached.
        Unload(true);
    } catch (...) {
        // Can follow an Unload that had already freed the library: with no context and no library
        // left there is nothing more to release.
        FreeLibrary();
    }
}

void TWDBModule::RaiseModuleError(std::u16string_view text) const {
    const std::u16string type = GetObjectType();
    const std::u16string name = GetName();
    RaiseWDBError(kErrorConfigObject, texts::kConfigObject, {type, name, text});
}

void TWDBModule::RaiseLoadError(std::u16string_view osError) const {
    RaiseModuleError(FormatText(u"The module could not be loaded (OS Error: %s)", {osError}));
    std::terminate();  // not reached: the raise never returns
}

void TWDBModule::RaiseCallFailed(std::u16string_view exportName,
                                 std::u16string_view osError) const {
    RaiseModuleError(FormatText(u"An error occurred with the module call %s (OS Error: %s)",
                                {exportName, osError}));
    std::terminate();  // not reached: the raise never returns
}

void TWDBModule::RaiseExecutionError(std::u16string_view text) const {
    RaiseModuleError(FormatText(u"Execution Error: %s", {text}));
    std::terminate();  // not reached: the raise never returns
}

void TWDBModule::BuildDependencies() {
    if (TWDBConfig* config = GetConfig()) {
        config->AddModuleDependents(*this);
    }
}

void TWDBModule::RenameDependents(std::u16string_view newName) {
    if (TWDBConfig* config = GetConfig()) {
        config->RenameModuleReferences(*this, newName);
    }
}

void TWDBModule::ReleaseDependents() {
    if (TWDBConfig* config = GetConfig()) {
        config->ReleaseModuleReferences(*this);
    }
}

void TWDBModule::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBLockableConfigObject::Assign(source, option);
    if (const auto* module = dynamic_cast<const TWDBModule*>(&source)) {
        // Only the path is copied. The library, its use count and the lock slot belong to each
        // object.
        FPath = module->FPath;
    }
}

int64_t TWDBModule::GetMemorySize() const {
    // Two bytes for each UTF-16 unit of the path.
    return TWDBLockableConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FPath.size());
}

void TWDBModule::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBLockableConfigObject::SaveToStream(stream, shortForm);
    if (shortForm) {
        return;
    }
    stream.WriteString(FPath);
    int32_t slot = FLockSlot;
    TWDBConfig* config = GetConfig();
    // In slot mode a module without a slot takes the next one when it is first saved. The object
    // keeps the number in spite of the const method, so later saves write the same slot instead of
    // using up another.
    if (slot == 0 && config != nullptr && config->ModuleSlotMode()) {
        slot = config->NextModuleLockSlot();
        const_cast<TWDBModule*>(this)->FLockSlot = slot;
    }
    // The test must match the one in LoadFromStream; otherwise every record after this one would
    // be read four bytes off.
    if (GetVersion() >= kVersionAttributes) {
        stream.WriteInteger(slot);
    }
}

void TWDBModule::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBLockableConfigObject::LoadFromStream(stream);
    stream.ReadString(FPath);
    if (GetVersion() >= kVersionAttributes) {
        // The field is always written; in slot mode it is read and dropped so that the
        // records after it stay aligned.
        const int32_t slot = stream.ReadInteger();
        TWDBConfig* config = GetConfig();
        if (config == nullptr || !config->ModuleSlotMode()) {
            FLockSlot = slot;
        }
    }
}

// Modules have only the shared and exclusive area, one block of 4096 per slot. Slot 1 starts at
// 50343938 and slot 3 at 50343938 + 2 * 4096 = 50352130.
int64_t TWDBModule::GetLockOffset(int32_t type) const {
    return type == kLockTypeShared || type == kLockTypeExclusive
               ? SlotLockOffset(kModuleLockOffset, FLockSlot)
               : 0;
}

int64_t TWDBModule::GetLockLength(int32_t type) const {
    return type == kLockTypeShared || type == kLockTypeExclusive ? kObjectLockAreaLength : 0;
}

std::u16string TWDBModule::GetCreateSQL(bool, bool) {
    std::u16string sql =
        u"CREATE MODULE " + QuoteString(GetName(), u'"') + u"\r\nPATH " + QuoteString(FPath, u'\'');
    if (!Description().empty()) {
        sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQLText(Description()), u'\'');
    }
    return sql;
}

std::u16string TWDBModule::GetDropSQL(bool, bool) {
    return u"DROP MODULE " + QuoteString(GetName(), u'"');
}

void TWDBModule::SetPath(std::u16string_view text) {
    // The comparison is exact, so a change of case counts. A library that is already loaded stays
    // in place; the new path takes effect at the next load.
    if (FPath != text) {
        FPath = std::u16string(text);
        SetModified(true);
    }
}

void TWDBModule::SetLockSlot(int32_t slot) {
    if (FLockSlot != slot) {
        FLockSlot = slot;
        SetModified(true);
    }
}

std::u16string TWDBModule::GetFilePath() const {
    // A leading slash or backslash, or a drive form such as C:\, marks a full path. Other paths
    // are taken relative to the configuration folder: filters.so under /srv/wren becomes
    // /srv/wren/filters.so.
    const bool absolute = (!FPath.empty() && (FPath[0] == u'\\' || FPath[0] == u'/')) ||
                          FPath.find(u":\\") != std::u16string::npos;
    if (absolute) {
        return FPath;
    }
    std::u16string folder;
    if (TWDBConfig* config = GetConfig()) {
        folder = config->ConfigPath();
    }
    // An empty folder gets no separator, since that would turn a relative path into one at the
    // root.
    if (!folder.empty() && folder.back() != u'/' && folder.back() != u'\\') {
        folder += u'/';
    }
    return folder + FPath;
}

// ---- Loading ----

void TWDBModule::LoadLibrary() {
    const std::u16string filePath = GetFilePath();
    const std::string osPath = NormalizeOSPath(filePath);
    // Only a regular file is loaded: a folder, device or FIFO named as a module is refused
    // before the system's loader sees it.
    struct stat info {};
    if (::stat(osPath.c_str(), &info) != 0) {
        // Set before raising, so that Load keeps the bare system text. PrepareModule wraps that
        // text in the load message later, and the full exception text would repeat the message
        // inside itself.
        FLoadError = LastOSErrorText();
        RaiseLoadError(FLoadError);
    }
    if (!S_ISREG(info.st_mode)) {
        FLoadError = u"The path is not a regular file";
        RaiseLoadError(FLoadError);
    }
    try {
        // The version details are for information only: a library from which they cannot be read
        // still loads, with both texts empty.
        TWDBVersionInfo version(osPath);
        FFileVersion = FromUtf8(version.FileVersion().c_str());
        FFileDescription = FromUtf8(version.FileDescription().c_str());
    } catch (const std::exception&) {
        FFileVersion.clear();
        FFileDescription.clear();
    }
    // Clears any older loader error, so that the text read after a failure belongs to this call.
    dlerror();
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a later call.
    // RTLD_LOCAL keeps the module's symbols from serving libraries loaded after it.
    void* library = ::dlopen(osPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        FLoadError = FromUtf8(dlerror());
        RaiseLoadError(FLoadError);
    }
    FLibrary = library;
    // Resolves the six exports common to the kinds. A missing one is only noted, because some are
    // optional; the code that needs it raises the error.
    for (int i = kValidateWDBModule; i <= kCloseWDBModule; ++i) {
        dlerror();
        FExports->Address[i] = ::dlsym(FLibrary, kExportNames[i]);
        if (FExports->Address[i] == nullptr) {
            FExports->LookupError[i] = FromUtf8(dlerror());
        }
    }
}

void TWDBModule::FreeLibrary() noexcept {
    // The order matters: callbacks are shut off and waited for while the module's code is still
    // mapped, then the addresses into it are dropped, and only then is the library closed.
    FPrepared = false;
    if (FContext != 0) {
        ModuleContexts().Unregister(FContext);
        FContext = 0;
    }
    *FExports = TWDBModuleExports{};
    if (FLibrary != nullptr) {
        ::dlclose(FLibrary);
        FLibrary = nullptr;
    }
}

// A failed load is not thrown: the reason stays in FLoadError, the failure event fires, and
// callers recognize the case by the null library. Because FLibrary stays null, the next Load tries
// again.
void TWDBModule::Load() {
    if (FLibrary == nullptr) {
        TWDBConfig* config = GetConfig();
        try {
            // The event fires only for the first use, so a retry while earlier uses are still
            // counted does not announce the loading again.
            if (FUseCount == 0 && config != nullptr && config->OnModuleLoading) {
                config->OnModuleLoading(*config, *this);
            }
            FLoadError.clear();
            LoadLibrary();
        } catch (const std::exception& e) {
            // Returns to the unloaded state even when the failure came after dlopen had succeeded.
            FreeLibrary();
            if (FLoadError.empty()) {
                FLoadError = ExceptionErrorText(e);
            }
            if (config != nullptr && config->OnModuleLoadFailed) {
                config->OnModuleLoadFailed(*config, *this, e);
            }
        }
    }
    // Counted after a failed load too, so that every Load that returns is matched by one Unload.
    ++FUseCount;
}

void TWDBModule::Unload(bool force) {
    // The count stops at 0, so a forced unload without any use, as in the destructor, does not
    // make it negative.
    if (FUseCount > 0) {
        --FUseCount;
    }
    TWDBConfig* config = GetConfig();
    const bool cached = config != nullptr && config->CacheModules();
    // With two uses the first Unload goes from 2 to 1 and keeps the library, the second reaches 0
    // and frees it. A forced call frees it at any count, after which the handles opened on it must
    // not be used.
    if (force || (FUseCount == 0 && !cached)) {
        const bool wasLoaded = FLibrary != nullptr;
        FreeLibrary();
        // A library that never loaded raises no unloaded event. The flag is taken before
        // FreeLibrary because that call clears the pointer.
        if (wasLoaded && config != nullptr && config->OnModuleUnloaded) {
            config->OnModuleUnloaded(*config, *this);
        }
    } else if (FUseCount == 0 && config != nullptr && config->OnModuleUnloaded) {
        // The last use of a cached module: the event reports it as unloaded although the library
        // stays mapped for the next use.
        config->OnModuleUnloaded(*config, *this);
    }
}

void TWDBModule::PrepareModule(int32_t kind) {
    // Outside the try block because Load counts the use as its last step: if it throws, there is
    // no use to give back.
    Load();
    try {
        if (!FPrepared) {
            // This is where a load failure that Load kept to itself becomes an error.
            if (FLibrary == nullptr) {
                RaiseLoadError(FLoadError);
            }
            // Kind 0 asks only for a loaded library. FPrepared stays false, so a later call with a
            // real kind still does the full preparation.
            if (kind != 0) {
                // The kind is confirmed first, so a module of another kind gets no callback and no
                // lookup of exports it need not have. FPrepared is set last, so a failure on the
                // way is followed by a full new attempt.
                ValidateKind(kind);
                InstallCallback();
                ResolveExports(kind);
                FPrepared = true;
            }
        } else if (kind != 0) {
            // The callback and the exports are already in place, but each caller's kind is still
            // checked.
            ValidateKind(kind);
        }
    } catch (...) {
        // Gives back only the use taken above; other users keep the library loaded.
        Unload(false);
        throw;
    }
}

void TWDBModule::ValidateKind(int32_t kind) {
    auto validate = reinterpret_cast<TValidate>(FExports->Address[kValidateWDBModule]);
    // A library without the validation export is treated as not being a module of this kind.
    if (validate == nullptr || validate(kind) == 0) {
        RaiseModuleError(FormatText(u"The module is not a %s module", {GetModuleKindName(kind)}));
    }
    auto validateCharSet =
        reinterpret_cast<TValidate>(FExports->Address[kValidateWDBModuleCharacterSet]);
    const int32_t charSet = GetCharacterSet();
    // This export is optional: a module without it is accepted for either character set.
    if (validateCharSet != nullptr && validateCharSet(charSet) == 0) {
        RaiseModuleError(FormatText(u"The module is not compiled to use the %s character set",
                                    {GetModuleCharacterSetName(charSet)}));
    }
}

void TWDBModule::InstallCallback() {
    auto setCallback =
        reinterpret_cast<TSetCallback>(FExports->Address[kSetWDBModuleCallbackFunction]);
    // A module without this export runs without callbacks, which is not an error.
    if (setCallback == nullptr) {
        return;
    }
    // An attempt that failed after registering may have left a context behind while the library
    // stayed loaded. It is reused, because a second registration would leave the first slot
    // occupied for good.
    if (FContext == 0) {
        FContext = ModuleContexts().Register(this);
    }
    if (setCallback(FContext, &EngineModuleCallback) == 0) {
        RaiseCallFailed(u"SetWDBModuleCallbackFunction", LastOSErrorText());
    }
}

void TWDBModule::ResolveExports(int32_t kind) {
    int first = 0;
    // The range starts out empty (0 to -1), so an unknown kind looks up nothing.
    int last = -1;
    switch (kind) {
        case kModuleKindExternalRoutines:
            first = kCallWDBRoutine;
            last = kGetWDBOutputParams;
            break;
        case kModuleKindTextFilter:
            first = kCallWDBTextFilter;
            last = kGetWDBOutputText;
            break;
        case kModuleKindWordGenerator:
            first = last = kCallWDBWordGenerator;
            break;
        case kModuleKindMigrator:
            first = kGetWDBParams;
            last = kGetWDBInsertStatement;
            break;
        default:
            break;
    }
    // Missing exports are noted and not raised, so a migrator module may leave some out; Export
    // reports one when an operation asks for it.
    for (int i = first; i <= last; ++i) {
        dlerror();
        FExports->Address[i] = ::dlsym(FLibrary, kExportNames[i]);
        if (FExports->Address[i] == nullptr) {
            FExports->LookupError[i] = FromUtf8(dlerror());
        }
    }
}

void* TWDBModule::Export(int index) const {
    void* address = FLibrary != nullptr ? FExports->Address[index] : nullptr;
    if (address == nullptr) {
        std::u16string error = FExports->LookupError[index];
        // The text noted at lookup comes first, since errno may have changed since then. An index
        // that was never looked up has no text and falls through to the other two.
        if (error.empty()) {
            error = FLibrary == nullptr ? u"The module is not loaded" : LastOSErrorText();
        }
        RaiseCallFailed(FromUtf8(kExportNames[index]), error);
    }
    return address;
}

int32_t TWDBModule::GetKind() {
    // The probe takes a use of its own and gives it back, so it works on an unloaded module and
    // leaves a loaded one in place. If loading fails, the table is empty and the result is 0.
    Load();
    int32_t kind = 0;
    if (auto validate = reinterpret_cast<TValidate>(FExports->Address[kValidateWDBModule])) {
        // The first accepted kind wins, so a module that accepts several is reported as the
        // earliest in this list.
        for (int32_t k : {kModuleKindExternalRoutines, kModuleKindTextFilter,
                          kModuleKindWordGenerator, kModuleKindMigrator}) {
            if (validate(k) != 0) {
                kind = k;
                break;
            }
        }
    }
    Unload(false);
    return kind;
}

int32_t TWDBModule::GetModuleCharacterSet() {
    Load();
    // -1 means unknown: the load failed, the export is missing, or neither set was accepted. ANSI
    // is asked first, so a module accepting both reports 0.
    int32_t charSet = -1;
    if (auto validate =
            reinterpret_cast<TValidate>(FExports->Address[kValidateWDBModuleCharacterSet])) {
        for (int32_t c : {0, 1}) {
            if (validate(c) != 0) {
                charSet = c;
                break;
            }
        }
    }
    Unload(false);
    return charSet;
}

void TWDBModule::CheckKind(int32_t kind) {
    if (GetKind() != kind) {
        RaiseModuleError(FormatText(u"The module is not a %s module", {GetModuleKindName(kind)}));
    }
}

bool TWDBModule::HasObjectInterface() {
    Load();
    bool result = false;
    if (FLibrary != nullptr) {
        dlerror();
        // Asks the loader directly, because the export table holds this address only after
        // preparation as a migrator. The answer is therefore available for a module that is only
        // loaded.
        result = ::dlsym(FLibrary, kExportNames[kGetWDBObjectNames]) != nullptr;
    }
    Unload(false);
    return result;
}

// ---- Handles and calls ----

TWDBModuleHandle TWDBModule::OpenModuleHandle() {
    // The address is there only after a successful PrepareModule, or another load; without it the
    // call ends in an error.
    auto open = reinterpret_cast<TOpen>(FExports->Address[kOpenWDBModule]);
    void* handle = nullptr;
    if (open == nullptr || open(&handle) == 0) {
        RaiseCallFailed(u"OpenWDBModule",
                        open == nullptr && !FExports->LookupError[kOpenWDBModule].empty()
                            ? FExports->LookupError[kOpenWDBModule]
                            : LastOSErrorText());
    }
    return handle;
}

void TWDBModule::CloseModuleHandle(TWDBModuleHandle& handle) {
    if (handle == nullptr) {
        return;
    }
    void* closing = handle;
    // The caller's handle is cleared before the call, so a close that fails is not tried again on
    // a handle the module may already have released.
    handle = nullptr;
    auto close = reinterpret_cast<TClose>(FExports->Address[kCloseWDBModule]);
    if (close == nullptr || close(closing) == 0) {
        RaiseCallFailed(u"CloseWDBModule",
                        close == nullptr && !FExports->LookupError[kCloseWDBModule].empty()
                            ? FExports->LookupError[kCloseWDBModule]
                            : LastOSErrorText());
    }
}

void TWDBModule::RaiseCallError(TWDBModuleHandle handle) {
    auto message = reinterpret_cast<TText0>(FExports->Address[kGetWDBModuleErrorMsg]);
    // Without this export the module cannot explain its own failure, so the error names the
    // missing export instead.
    if (message == nullptr) {
        RaiseCallFailed(u"GetWDBModuleErrorMsg", FExports->LookupError[kGetWDBModuleErrorMsg]);
    }
    bool ok = true;
    std::u16string text;
    try {
        text = ReadText(handle, [&](void* buffer, int32_t* length) {
            ok = message(handle, buffer, length) != 0;
            return ok;
        });
    } catch (const EWDBException&) {
        ok = false;
    }
    if (!ok) {
        RaiseCallFailed(u"GetWDBModuleErrorMsg", LastOSErrorText());
    }
    RaiseExecutionError(text);
    std::terminate();  // not reached: the raise never returns
}

// Largest text or block the engine accepts from a module in one call (characters or bytes).
constexpr int32_t kMaxModuleTransfer = 256 * 1024 * 1024;

template <typename Call>
std::u16string TWDBModule::ReadText(TWDBModuleHandle handle, Call call) {
    // Texts are fetched in two calls: the first, with a null buffer, asks for the length, and the
    // second fills a buffer of that size. The length counts characters for Unicode and bytes for
    // ANSI.
    int32_t length = 0;
    if (!call(nullptr, &length)) {
        RaiseCallError(handle);
    }
    if (length <= 0) {
        return {};
    }
    // The length comes from the module, so it is limited to 268435456 before any memory is
    // requested for it.
    if (length > kMaxModuleTransfer) {
        RaiseExecutionError(u"The module returned an invalid text length");
    }
    const int32_t wanted = length;
    if (GetCharacterSet() == 1) {
        std::u16string text(static_cast<size_t>(wanted), u'\0');
        if (!call(text.data(), &length)) {
            RaiseCallError(handle);
        }
        // The second call may report another length. After a first answer of 10, a 7 shortens the
        // text to 7, while 12 or -1 is clamped to 10 or 0, so the text never extends past the
        // buffer.
        text.resize(static_cast<size_t>(std::clamp(length, 0, wanted)));
        return text;
    }
    std::string bytes(static_cast<size_t>(wanted), '\0');
    if (!call(bytes.data(), &length)) {
        RaiseCallError(handle);
    }
    bytes.resize(static_cast<size_t>(std::clamp(length, 0, wanted)));
    return AnsiToUnicodeStr(bytes, 0);
}

template <typename Call>
void TWDBModule::ReadBlock(TWDBModuleHandle handle, Call call) {
    // Cleared first, so an empty answer leaves an empty stream and the callers' size test does not
    // pick up an earlier block.
    FParamStream.Clear();
    int32_t size = 0;
    if (!call(nullptr, &size)) {
        RaiseCallError(handle);
    }
    if (size <= 0) {
        return;
    }
    if (size > kMaxModuleTransfer) {
        RaiseExecutionError(u"The module returned an invalid block size");
    }
    const int32_t wanted = size;
    // Sized before Memory() is taken, since the module writes straight into the stream's buffer.
    FParamStream.SetSize(wanted);
    if (!call(FParamStream.Memory(), &size)) {
        RaiseCallError(handle);
    }
    // Cut to what was really written, within the size reserved, so that no unfilled tail is read
    // as parameters.
    FParamStream.SetSize(std::clamp(size, 0, wanted));
    FParamStream.SetPosition(0);
}

void TWDBModule::CallRoutine(TWDBModuleHandle handle, std::u16string_view routineName,
                             TWDBParamValues& params) {
    auto call = reinterpret_cast<TCallRoutine>(Export(kCallWDBRoutine));
    // Looked up before the routine is called: if the output export is missing, the error comes
    // before the routine has had any effect.
    auto output = reinterpret_cast<TText0>(Export(kGetWDBOutputParams));
    TWDBMemoryStream stream(GetCharacterSet());
    params.SaveToStream(stream);
    const TModuleText name(GetCharacterSet(), routineName);
    // Without parameters a null pointer and size 0 are passed, not the address of an empty stream.
    if (call(handle, name.Data(), stream.Size() > 0 ? stream.Memory() : nullptr, stream.Size()) ==
        0) {
        RaiseCallError(handle);
    }
    ReadBlock(handle,
              [&](void* buffer, int32_t* size) { return output(handle, buffer, size) != 0; });
    if (FParamStream.Size() > 0) {
        // FParamStream is a raw stream, so the block is copied into one with the engine's
        // character set before its strings are read.
        TWDBMemoryStream block(GetCharacterSet());
        FParamStream.SetPosition(0);
        block.CopyFrom(FParamStream, 0);
        block.SetPosition(0);
        params.LoadOutputParams(block);
    }
    FParamStream.Clear();
}

const std::u16string& TWDBModule::CallTextFilter(TWDBModuleHandle handle,
                                                 std::u16string_view filterType,
                                                 std::u16string_view text) {
    auto filter = reinterpret_cast<TTextFilter>(Export(kCallWDBTextFilter));
    auto output = reinterpret_cast<TText0>(Export(kGetWDBOutputText));
    const TModuleText type(GetCharacterSet(), filterType);
    const TModuleText input(GetCharacterSet(), text);
    if (filter(handle, type.Data(), input.Data(), static_cast<int32_t>(text.size())) == 0) {
        RaiseCallError(handle);
    }
    // The result is a reference to FOutputText, so it holds only until the next filter call on
    // this module; callers that need it longer must copy it.
    FOutputText = ReadText(
        handle, [&](void* buffer, int32_t* length) { return output(handle, buffer, length) != 0; });
    return FOutputText;
}

void TWDBModule::CallWordGenerator(TWDBModuleHandle handle, int32_t collation,
                                   std::u16string_view text, int32_t& position,
                                   std::u16string& word, bool searchMode) {
    auto generate = reinterpret_cast<TWordGenerator>(Export(kCallWDBWordGenerator));
    const TModuleText input(GetCharacterSet(), text);
    int32_t wordLength = 0;
    const bool unicode = GetCharacterSet() == 1;
    // Both buffers are created at full size, but only the one matching the character set is handed
    // to the module.
    std::u16string wide(kModuleWordBufferLength, u'\0');
    std::string narrow(kModuleWordBufferLength, '\0');
    void* buffer = unicode ? static_cast<void*>(wide.data()) : static_cast<void*>(narrow.data());
    // position is passed by address, so the module reads where to start and moves it on for the
    // next call. The word is assigned only after success.
    if (generate(handle, collation, input.Data(), static_cast<int32_t>(text.size()), buffer,
                 kModuleWordBufferLength, &wordLength, &position, searchMode ? 1 : 0) == 0) {
        RaiseCallError(handle);
    }
    // The reported length is held within the buffer, so a larger number cannot read beyond it; 0
    // or less gives an empty word.
    const size_t n = static_cast<size_t>(std::clamp(wordLength, 0, kModuleWordBufferLength));
    word = unicode ? wide.substr(0, n) : AnsiToUnicodeStr(narrow.substr(0, n), 0);
}

void TWDBModule::GetModuleParams(TWDBModuleHandle handle, TWDBParamValues& params) {
    auto get = reinterpret_cast<TText0>(Export(kGetWDBParams));
    ReadBlock(handle, [&](void* buffer, int32_t* size) { return get(handle, buffer, size) != 0; });
    // An empty block leaves params as they were, so a caller that wants no old values has to clear
    // them first. LoadFromStream reads whole parameters here, where CallRoutine takes over output
    // values only.
    if (FParamStream.Size() > 0) {
        TWDBMemoryStream block(GetCharacterSet());
        FParamStream.SetPosition(0);
        block.CopyFrom(FParamStream, 0);
        block.SetPosition(0);
        params.LoadFromStream(block);
    }
    FParamStream.Clear();
}

void TWDBModule::SetModuleParams(TWDBModuleHandle handle, TWDBParamValues& params) {
    auto set = reinterpret_cast<TSetParams>(Export(kSetWDBParams));
    TWDBMemoryStream block(GetCharacterSet());
    params.SaveToStream(block);
    // The whole parameter set goes over in one block, null when it is empty.
    if (set(handle, block.Size() > 0 ? block.Memory() : nullptr, block.Size()) == 0) {
        RaiseCallError(handle);
    }
}

void TWDBModule::ReadNames(TWDBModuleHandle handle, int exportIndex, const std::u16string* arg,
                           TWDBStringsList& list) {
    void* address = Export(exportIndex);
    std::u16string text;
    // A null argument selects the export signature without a text argument. It must fit the
    // export, because the address is untyped and a wrong pairing would pass the arguments in the
    // wrong places.
    if (arg == nullptr) {
        auto call = reinterpret_cast<TText0>(address);
        text = ReadText(handle, [&](void* buffer, int32_t* length) {
            return call(handle, buffer, length) != 0;
        });
    } else {
        auto call = reinterpret_cast<TText1>(address);
        const TModuleText a(GetCharacterSet(), *arg);
        text = ReadText(handle, [&](void* buffer, int32_t* length) {
            return call(handle, a.Data(), buffer, length) != 0;
        });
    }
    // Replaced only after the text has been read, so an error in the call leaves the list alone.
    // The module sends the names as one comma-separated text.
    list.Clear();
    if (!text.empty()) {
        list.SetCommaText(text);
    }
}

void TWDBModule::ReadStatement(TWDBModuleHandle handle, int exportIndex, const std::u16string* arg1,
                               const std::u16string* arg2, std::u16string& statement) {
    void* address = Export(exportIndex);
    // Both texts live until the method ends because ReadText calls the export twice with pointers
    // into them.
    const TModuleText a(GetCharacterSet(), arg1 != nullptr ? *arg1 : std::u16string());
    const TModuleText b(GetCharacterSet(), arg2 != nullptr ? *arg2 : std::u16string());
    // The second argument decides the signature: null stands for the form with one name, as for
    // tables and views, otherwise the form with two, as for indexes and triggers.
    if (arg2 == nullptr) {
        auto call = reinterpret_cast<TText1>(address);
        statement = ReadText(handle, [&](void* buffer, int32_t* length) {
            return call(handle, a.Data(), buffer, length) != 0;
        });
    } else {
        auto call = reinterpret_cast<TText2>(address);
        statement = ReadText(handle, [&](void* buffer, int32_t* length) {
            return call(handle, a.Data(), b.Data(), buffer, length) != 0;
        });
    }
}

void TWDBModule::GetObjectNames(TWDBModuleHandle handle, TWDBStringsList& list) {
    ReadNames(handle, kGetWDBObjectNames, nullptr, list);
}

void TWDBModule::GetCreateObjectStatement(TWDBModuleHandle handle, std::u16string_view name,
                                          std::u16string_view type, bool postCreate,
                                          std::u16string& statement) {
    // Does not go through ReadStatement, because this export takes the postCreate flag between the
    // two texts and the buffer.
    auto call = reinterpret_cast<TObjectStatement>(Export(kGetWDBCreateObjectStatement));
    const TModuleText a(GetCharacterSet(), name);
    const TModuleText b(GetCharacterSet(), type);
    statement = ReadText(handle, [&](void* buffer, int32_t* length) {
        return call(handle, a.Data(), b.Data(), postCreate ? 1 : 0, buffer, length) != 0;
    });
}

void TWDBModule::GetTableNames(TWDBModuleHandle handle, TWDBStringsList& list) {
    ReadNames(handle, kGetWDBTableNames, nullptr, list);
}

void TWDBModule::GetCreateTableStatement(TWDBModuleHandle handle, std::u16string_view tableName,
                                         std::u16string& statement) {
    const std::u16string table(tableName);
    ReadStatement(handle, kGetWDBCreateTableStatement, &table, nullptr, statement);
}

void TWDBModule::GetIndexNames(TWDBModuleHandle handle, std::u16string_view tableName,
                               TWDBStringsList& list) {
    // Copied into a string because ReadNames takes a pointer, in which null means "no argument";
    // an empty table name is thus still passed on as an argument.
    const std::u16string table(tableName);
    ReadNames(handle, kGetWDBIndexNames, &table, list);
}

void TWDBModule::GetCreateIndexStatement(TWDBModuleHandle handle, std::u16string_view tableName,
                                         std::u16string_view indexName, std::u16string& statement) {
    const std::u16string table(tableName);
    const std::u16string index(indexName);
    ReadStatement(handle, kGetWDBCreateIndexStatement, &table, &index, statement);
}

void TWDBModule::GetTriggerNames(TWDBModuleHandle handle, std::u16string_view tableName,
                                 TWDBStringsList& list) {
    const std::u16string table(tableName);
    ReadNames(handle, kGetWDBTriggerNames, &table, list);
}

void TWDBModule::GetCreateTriggerStatement(TWDBModuleHandle handle, std::u16string_view tableName,
                                           std::u16string_view triggerName,
                                           std::u16string& statement) {
    const std::u16string table(tableName);
    const std::u16string trigger(triggerName);
    ReadStatement(handle, kGetWDBCreateTriggerStatement, &table, &trigger, statement);
}

void TWDBModule::GetViewNames(TWDBModuleHandle handle, TWDBStringsList& list) {
    ReadNames(handle, kGetWDBViewNames, nullptr, list);
}

void TWDBModule::GetCreateViewStatement(TWDBModuleHandle handle, std::u16string_view viewName,
                                        std::u16string& statement) {
    const std::u16string view(viewName);
    ReadStatement(handle, kGetWDBCreateViewStatement, &view, nullptr, statement);
}

void TWDBModule::GetFunctionNames(TWDBModuleHandle handle, TWDBStringsList& list) {
    ReadNames(handle, kGetWDBFunctionNames, nullptr, list);
}

void TWDBModule::GetCreateFunctionStatement(TWDBModuleHandle handle,
                                            std::u16string_view functionName,
                                            std::u16string& statement) {
    const std::u16string function(functionName);
    ReadStatement(handle, kGetWDBCreateFunctionStatement, &function, nullptr, statement);
}

void TWDBModule::GetProcedureNames(TWDBModuleHandle handle, TWDBStringsList& list) {
    ReadNames(handle, kGetWDBProcedureNames, nullptr, list);
}

void TWDBModule::GetCreateProcedureStatement(TWDBModuleHandle handle,
                                             std::u16string_view procedureName,
                                             std::u16string& statement) {
    const std::u16string procedure(procedureName);
    ReadStatement(handle, kGetWDBCreateProcedureStatement, &procedure, nullptr, statement);
}

int32_t TWDBModule::GetRowsToInsert(TWDBModuleHandle handle, std::u16string_view tableName) {
    auto call = reinterpret_cast<TRowsToInsert>(Export(kGetWDBRowsToInsert));
    const TModuleText table(GetCharacterSet(), tableName);
    // Starts at 0, so a module that reports success without setting the number yields no rows.
    int32_t rows = 0;
    if (call(handle, table.Data(), &rows) == 0) {
        RaiseCallError(handle);
    }
    return rows;
}

void TWDBModule::GetInsertStatement(TWDBModuleHandle handle, std::u16string_view tableName,
                                    std::u16string& statement) {
    const std::u16string table(tableName);
    ReadStatement(handle, kGetWDBInsertStatement, &table, nullptr, statement);
}

// Nothing may be thrown from here: the caller is the module's own code, which need not be able to
// pass a C++ exception on. A failing handler is reported as false instead.
bool TWDBModule::HandleRequest(int32_t request, int32_t* size, void* data) noexcept {
    try {
        TWDBConfig* config = GetConfig();
        // Without a handler the request still counts as answered, and size and data stay
        // untouched.
        if (config != nullptr && config->OnModuleRequest) {
            config->OnModuleRequest(*config, *this, request, size, data);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// ---- TWDBModuleUse ----------------------------------------------------------------------------

void TWDBModuleUse::Open(TWDBModule& module, int32_t kind) {
    // An open use stays with its module: a second Open is ignored, even when it names another
    // module.
    if (FHandle != nullptr) {
        return;
    }
    module.PrepareModule(kind);
    try {
        FHandle = module.OpenModuleHandle();
    } catch (...) {
        FHandle = nullptr;
        // PrepareModule succeeded and took a use, which has to be given back here. When
        // PrepareModule itself fails it has done this already, which is why it stands outside the
        // try block.
        module.Release();
        throw;
    }
    FModule = &module;
}

void TWDBModuleUse::Close() {
    if (FHandle == nullptr) {
        return;
    }
    // Kept in a local because the member is cleared before the module is called; this way the use
    // is already empty if closing throws.
    TWDBModule* module = FModule;
    FModule = nullptr;
    try {
        module->CloseModuleHandle(FHandle);
    } catch (...) {
        // The use is released after a failed close too, otherwise the library could never reach
        // its last use. On both paths this comes after the close call, whose code is inside that
        // library.
        module->Release();
        throw;
    }
    module->Release();
}

// ---- TWDBModuleReference ----------------------------------------------------------------------

bool TWDBModuleReference::SetName(std::u16string_view name) {
    // Dropped even when the name is the same, so the next Get searches again.
    FModule = nullptr;
    if (name == FName) {
        return false;
    }
    FName = std::u16string(name);
    return true;
}

bool TWDBModuleReference::Set(TWDBModule& module) {
    // The pointer is taken in either case; the result only tells whether the stored name changed,
    // by exact comparison, and with it whether the owner has to be saved.
    FModule = &module;
    if (module.GetName() == FName) {
        return false;
    }
    FName = module.GetName();
    return true;
}

bool TWDBModuleReference::Names(const TWDBConfigObject& obj) const {
    // The type test keeps objects of other kinds with the same name apart, and the test for an
    // empty name keeps an unset reference from matching a module that has no name.
    return dynamic_cast<const TWDBModule*>(&obj) != nullptr && !FName.empty() &&
           EqualTextNoCase(obj.GetName(), FName);
}

bool TWDBModuleReference::SameName(const TWDBModuleReference& other) const {
    return EqualTextNoCase(FName, other.FName);
}

TWDBModule& TWDBModuleReference::Get(const TWDBConfigObject& owner, std::u16string_view kind) {
    // Looked up at first use, not at load time, so an object can be read before the module it
    // names. The pointer is then kept and must be dropped before that module is destroyed.
    if (FModule == nullptr) {
        TWDBConfig* config = owner.GetConfig();
        if (config == nullptr) {
            owner.RaiseMetadataError(u"The " + std::u16string(kind) + u" belongs to no configuration");
        }
        // The unchecked cast relies on the configuration's module list holding nothing but
        // modules.
        FModule = static_cast<TWDBModule*>(config->Modules().FindByName(FName, true));
    }
    return *FModule;
}

void TWDBModuleReference::LoadFromStream(TWDBMemoryStream& stream) {
    stream.ReadString(FName);
    // The pointer belonged to the previous name.
    FModule = nullptr;
}

// ---- TWDBModules -----------------------------------------------------------------------------

void TWDBModules::DefineSystemTable(const TWDBConfigObject& source,
                                    TWDBSystemTableDef& table) const {
    // Describes the columns and the key only; no module is loaded and no row is added here.
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddVarChar(u"FilePath", 255, true);
    table.AddVarChar(u"FileVersion", 15, true);
    table.AddClob(u"FileDescription", false);
    table.AddVarChar(u"Type", 30, true);
    table.AddVarChar(u"CharacterSet", 30, true);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"Name");
}

}  // namespace wrendb
