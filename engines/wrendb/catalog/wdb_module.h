#pragma once
// `TWDBModule` and `TWDBModules`: a module is an outside shared library that extends the
// engine (external routines, text filters, word generators, migrators). The module object
// names the library (Path), loads it on demand with reference counting (dlopen), checks that it
// is of the expected kind and built for the engine's character set, resolves its exports,
// hands it a callback into the engine and wraps every export with uniform error handling.
//
// Module interface (what a library exports, extern "C", looked up by these names):
//
//   EXPORT                         KIND  ARGUMENTS                                    RESULT
//   ValidateWDBModule              all   int32 Kind                                   bool byte
//   ValidateWDBModuleCharacterSet  all   int32 CharacterSet (0 ANSI, 1 Unicode)       bool byte
//   SetWDBModuleCallbackFunction   all   uint32 Context, callback                     bool byte
//   OpenWDBModule                  all   void** Handle (out)                          bool byte
//   GetWDBModuleErrorMsg           all   Handle, TChar* Buffer, int32* Length         two-call
//   CloseWDBModule                 all   Handle                                       bool byte
//   CallWDBRoutine                 100   Handle, TChar* Name, void* Params, int32 Size
//   GetWDBOutputParams             100   Handle, void* Buffer, int32* Size            two-call
//   CallWDBTextFilter              200   Handle, TChar* Type, TChar* Text, int32 Length
//   GetWDBOutputText               200   Handle, TChar* Buffer, int32* Length         two-call
//   CallWDBWordGenerator           300   Handle, int32 Collation, TChar* Text, int32 Length,
//                                        TChar* Word, int32 1024, int32* WordLength,
//                                        int32* Position, int32 SearchMode
//   GetWDBParams / SetWDBParams    400   Handle, void* Buffer, int32* Size / int32 Size
//   GetWDB...Names, GetWDBCreate...Statement, GetWDBRowsToInsert, GetWDBInsertStatement
//                                  400   see TWDBModuleExports in the .cpp
//
// TChar is char16_t (UTF-16) for a Unicode engine and char (code page 1252) for an ANSI one;
// texts passed in end with a zero character, texts returned do not (the length says). Handles
// are pointer-sized. Two-call protocol: the engine calls with Buffer = null to learn the length
// (characters, or bytes for blocks), then again with a buffer of that size; a length of 0 or
// less ends the call successfully with an empty result.
//
// The callback the engine hands over: uint8 EngineModuleCallback(uint32 Context, int32
// Request, int32* Size, void* Data). Context is a 32-bit handle of a process-wide registry
// (slot and generation), never an address: a stale or forged context is refused (false).
// Requests go to the configuration's OnModuleRequest; an exception there answers false and
// never reaches the module.
//
// Stored record, after the lockable record: Path (string), LockSlot (int32; read back from
// version 2.04 on, and not while the root's ModuleSlotMode is on).
//
// Errors: 202 "An error occurred with the module <name> (<text>)" with the texts of the
// .cpp. Loading a library runs its code: creating a module is an administrator's act, checked
// by the statement that creates it; the loader refuses paths that are not regular files.
//
// Threads: loading, preparing and the export calls run on the thread of the session using the
// module; UseCount and ParamStream rely on the configuration's read and update brackets. The
// callback may come from any thread of the library: freeing the library (Unload, destructor)
// waits until callbacks running on other threads have returned.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_lockable_config_object.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"

namespace wrendb {

class TWDBParamValues;
class TWDBStringsList;
struct TWDBModuleExports;

constexpr int32_t kModuleKindExternalRoutines = 100;
constexpr int32_t kModuleKindTextFilter = 200;
constexpr int32_t kModuleKindWordGenerator = 300;
constexpr int32_t kModuleKindMigrator = 400;

// Requests of a module's callback.
constexpr int32_t kModuleRequestConfigPath = 1;
constexpr int32_t kModuleRequestTempPath = 2;
constexpr int32_t kModuleRequestProgress = 3;
constexpr int32_t kModuleRequestStatusMessage = 4;
constexpr int32_t kModuleRequestLogMessage = 5;

// The word buffer the engine offers a word generator, in characters.
constexpr int32_t kModuleWordBufferLength = 1024;

// A module's handle for one use; null when closed.
using TWDBModuleHandle = void*;

// "External Routines", "Text Filter", "Word Generator", "Migrator"; empty otherwise.
std::u16string_view GetModuleKindName(int32_t kind) noexcept;
// "ANSI", "Unicode"; empty otherwise.
std::u16string_view GetModuleCharacterSetName(int32_t charSet) noexcept;

class TWDBModule : public TWDBLockableConfigObject {
public:
    explicit TWDBModule(TWDBConfigObject* root);
    // Unloads by force.
    ~TWDBModule() override;

    // 202 with the texts of the .cpp.
    [[noreturn]] virtual void RaiseModuleError(std::u16string_view text) const;
    [[noreturn]] virtual void RaiseLoadError(std::u16string_view osError) const;
    [[noreturn]] virtual void RaiseCallFailed(std::u16string_view exportName,
                                              std::u16string_view osError) const;
    [[noreturn]] virtual void RaiseExecutionError(std::u16string_view text) const;

    std::u16string GetObjectType() const override { return u"module"; }
    void BuildDependencies() override;
    void RenameDependents(std::u16string_view newName) override;
    void ReleaseDependents() override;
    // Modules carry ID 0.
    void AssignID() override {}
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    int64_t GetMemorySize() const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    // Types 1 and 2: 50343938 + (LockSlot - 1) x 4096, 4096 bytes.
    int64_t GetLockOffset(int32_t type) const override;
    int64_t GetLockLength(int32_t type) const override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    void SetPath(std::u16string_view text);
    void SetLockSlot(int32_t slot);
    // Path when absolute (begins with "\" or "/", or holds ":\"); else the configuration
    // folder + "/" + Path.
    std::u16string GetFilePath() const;

    // ---- Loading ----
    // Takes one use; loads the library on the first (a failed load leaves Library empty and
    // is reported through OnModuleLoadFailed and by PrepareModule).
    void Load();
    // Gives one use back; frees the library when forced, or at the last use unless modules
    // are cached.
    void Unload(bool force);
    void Release() { Unload(false); }
    // Load and make ready for kind (validate, install the callback, resolve the exports); on
    // failure the use is given back and the error passes on.
    void PrepareModule(int32_t kind);
    // 100, 200, 300, 400, or 0.
    int32_t GetKind();
    // 0, 1, or -1.
    int32_t GetModuleCharacterSet();
    void CheckKind(int32_t kind);
    std::u16string GetKindName() { return std::u16string(GetModuleKindName(GetKind())); }
    std::u16string GetCharacterSetName() {
        return std::u16string(GetModuleCharacterSetName(GetModuleCharacterSet()));
    }
    bool HasObjectInterface();

    // ---- Handles and calls (the module must be prepared) ----
    TWDBModuleHandle OpenModuleHandle();
    void CloseModuleHandle(TWDBModuleHandle& handle);
    void CallRoutine(TWDBModuleHandle handle, std::u16string_view routineName,
                     TWDBParamValues& params);
    const std::u16string& CallTextFilter(TWDBModuleHandle handle, std::u16string_view filterType,
                                         std::u16string_view text);
    void CallWordGenerator(TWDBModuleHandle handle, int32_t collation, std::u16string_view text,
                           int32_t& position, std::u16string& word, bool searchMode);
    void GetModuleParams(TWDBModuleHandle handle, TWDBParamValues& params);
    void SetModuleParams(TWDBModuleHandle handle, TWDBParamValues& params);
    void GetObjectNames(TWDBModuleHandle handle, TWDBStringsList& list);
    void GetCreateObjectStatement(TWDBModuleHandle handle, std::u16string_view name,
                                  std::u16string_view type, bool postCreate,
                                  std::u16string& statement);
    void GetTableNames(TWDBModuleHandle handle, TWDBStringsList& list);
    void GetCreateTableStatement(TWDBModuleHandle handle, std::u16string_view tableName,
                                 std::u16string& statement);
    void GetIndexNames(TWDBModuleHandle handle, std::u16string_view tableName,
                       TWDBStringsList& list);
    void GetCreateIndexStatement(TWDBModuleHandle handle, std::u16string_view tableName,
                                 std::u16string_view indexName, std::u16string& statement);
    void GetTriggerNames(TWDBModuleHandle handle, std::u16string_view tableName,
                         TWDBStringsList& list);
    void GetCreateTriggerStatement(TWDBModuleHandle handle, std::u16string_view tableName,
                                   std::u16string_view triggerName, std::u16string& statement);
    void GetViewNames(TWDBModuleHandle handle, TWDBStringsList& list);
    void GetCreateViewStatement(TWDBModuleHandle handle, std::u16string_view viewName,
                                std::u16string& statement);
    void GetFunctionNames(TWDBModuleHandle handle, TWDBStringsList& list);
    void GetCreateFunctionStatement(TWDBModuleHandle handle, std::u16string_view functionName,
                                    std::u16string& statement);
    void GetProcedureNames(TWDBModuleHandle handle, TWDBStringsList& list);
    void GetCreateProcedureStatement(TWDBModuleHandle handle, std::u16string_view procedureName,
                                     std::u16string& statement);
    int32_t GetRowsToInsert(TWDBModuleHandle handle, std::u16string_view tableName);
    // Empty when the table has no more rows.
    void GetInsertStatement(TWDBModuleHandle handle, std::u16string_view tableName,
                            std::u16string& statement);

    // The engine's side of the callback: fires the root's OnModuleRequest; false when that
    // raised.
    bool HandleRequest(int32_t request, int32_t* size, void* data) noexcept;

    int32_t LockSlot() const noexcept { return FLockSlot; }
    const std::u16string& Path() const noexcept { return FPath; }
    bool IsLoaded() const noexcept { return FLibrary != nullptr; }
    int32_t UseCount() const noexcept { return FUseCount; }
    bool Prepared() const noexcept { return FPrepared; }
    const std::u16string& FileVersion() const noexcept { return FFileVersion; }
    const std::u16string& FileDescription() const noexcept { return FFileDescription; }
    const std::u16string& OutputText() const noexcept { return FOutputText; }
    // The registry handle the library gets as its Context (0 while no callback is installed).
    uint32_t Context() const noexcept { return FContext; }

private:
    void LoadLibrary();
    void FreeLibrary() noexcept;
    void ValidateKind(int32_t kind);
    void InstallCallback();
    void ResolveExports(int32_t kind);
    // Raises the module's own error message for handle (GetWDBModuleErrorMsg).
    [[noreturn]] void RaiseCallError(TWDBModuleHandle handle);
    // The export's address, or RaiseCallFailed with the lookup's error.
    void* Export(int index) const;
    // Two-call text protocol over an export taking (handle, [args...], buffer, length).
    template <typename Call>
    std::u16string ReadText(TWDBModuleHandle handle, Call call);
    template <typename Call>
    void ReadBlock(TWDBModuleHandle handle, Call call);
    void ReadNames(TWDBModuleHandle handle, int exportIndex, const std::u16string* arg,
                   TWDBStringsList& list);
    void ReadStatement(TWDBModuleHandle handle, int exportIndex, const std::u16string* arg1,
                       const std::u16string* arg2, std::u16string& statement);

    int32_t FLockSlot = 0;
    std::u16string FPath;
    void* FLibrary = nullptr;
    int32_t FUseCount = 0;
    bool FPrepared = false;
    std::u16string FFileVersion;
    std::u16string FFileDescription;
    std::unique_ptr<TWDBModuleExports> FExports;
    TWDBMemoryStream FParamStream;
    std::u16string FOutputText;
    std::u16string FLoadError;
    uint32_t FContext = 0;
};

// One open handle on a module and the use of the module it holds: what a text filter or a word
// generator keeps from its first use until it is closed.
class TWDBModuleUse {
public:
    TWDBModuleUse() = default;
    TWDBModuleUse(const TWDBModuleUse&) = delete;
    TWDBModuleUse& operator=(const TWDBModuleUse&) = delete;

    // Nothing when open; else PrepareModule(kind) and OpenModuleHandle, giving the use back
    // when the handle cannot be opened.
    void Open(TWDBModule& module, int32_t kind);
    // CloseModuleHandle and give the use back (also when closing fails).
    void Close();
    bool IsOpen() const noexcept { return FHandle != nullptr; }
    TWDBModuleHandle Handle() const noexcept { return FHandle; }
    TWDBModule* Module() const noexcept { return FModule; }

private:
    TWDBModule* FModule = nullptr;
    TWDBModuleHandle FHandle = nullptr;
};

// The module an object names and, once looked up, the module itself: what a text filter, a word
// generator, a migrator and an external routine keep of their module.
class TWDBModuleReference {
public:
    const std::u16string& Name() const noexcept { return FName; }
    // Takes name and forgets the module looked up; answers whether the name changed (exactly).
    bool SetName(std::u16string_view name);
    // Takes module and its name; answers whether the name changed (exactly).
    bool Set(TWDBModule& module);
    // A rename of the named module: the name follows, the module stays.
    void Rename(std::u16string_view newName) { FName = std::u16string(newName); }
    // Whether obj is the module named here (letter case ignored; an empty name names none).
    bool Names(const TWDBConfigObject& obj) const;
    bool SameName(const TWDBModuleReference& other) const;
    // The module looked up before; else owner's configuration's module of that name (401 when
    // missing). Without a configuration: owner's metadata error "The <kind> belongs to no
    // configuration".
    TWDBModule& Get(const TWDBConfigObject& owner, std::u16string_view kind);
    void Forget() noexcept { FModule = nullptr; }
    // Forgets the module when obj is it (a dropped module).
    void Release(const TWDBConfigObject& obj) noexcept {
        if (&obj == FModule) {
            FModule = nullptr;
        }
    }
    int64_t GetMemorySize() const noexcept { return 2 * static_cast<int64_t>(FName.size()); }
    void SaveToStream(TWDBMemoryStream& stream) const { stream.WriteString(FName); }
    void LoadFromStream(TWDBMemoryStream& stream);

private:
    std::u16string FName;
    TWDBModule* FModule = nullptr;
};

class TWDBModules : public TWDBConfigObjects {
public:
    static constexpr int32_t kMaxModules = 1024;

    explicit TWDBModules(TWDBConfigObject* root) : TWDBConfigObjects(root) {}

    std::u16string GetObjectType() const override { return u"module"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TWDBModule>(Root());
    }
    int32_t GetMaxCount() const override { return kMaxModules; }
    std::u16string GetSystemTableName() const override { return u"Modules"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;

    TWDBModule& Items(int32_t position) const {
        return static_cast<TWDBModule&>(GetItem(position));
    }
};

}  // namespace wrendb
