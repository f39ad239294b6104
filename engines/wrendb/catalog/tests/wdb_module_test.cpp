/*
 * Runs configuration modules end to end against small test libraries: loading, kind and
 * character-set checks, callbacks, unloading, and the SQL and stream forms of module records. A
 * module is added to a configuration, PrepareModule loads the library and takes a use,
 * OpenModuleHandle gives a handle for the Call methods, and CloseModuleHandle and Release undo the
 * two steps in reverse. Text filters and word generators make those steps themselves on first use
 * and hold the module until their list's CloseAll. The configuration's handlers see loads,
 * failures, unloads and the requests a library sends back during a call.
 */
#include "engines/wrendb/catalog/wdb_module.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_test_support.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_text_filter.h"
#include "engines/wrendb/catalog/wdb_word_generator.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/foundation/wdb_strings_list.h"

namespace wrendb {
namespace {

using testing::ExpectWDBError;
using testing::TempFolder;

// The macros are narrow strings, as dlopen takes them further down, so they are widened here for
// SetPath. The full library is opened below as text filter, word generator, migrator and external
// routines; the words library is an ANSI word generator; the bare one is refused when it is
// prepared.
const std::u16string kFullPath = platform::text::U16(WDB_TEST_MODULE_FULL_PATH);
const std::u16string kWordsPath = platform::text::U16(WDB_TEST_MODULE_WORDS_PATH);
const std::u16string kBarePath = platform::text::U16(WDB_TEST_MODULE_BARE_PATH);

// Each test gets a fresh configuration. It is a member, so it outlives the locals of a test body,
// and handlers that capture such locals must have done their work before the body ends.
class ModuleTest : public ::testing::Test {
protected:
    // Returns the object that now belongs to the configuration's list. Ownership moves with the
    // pointer but the object stays where it is, so the reference is good for as long as the list
    // keeps the module.
    TWDBModule& AddModule(std::u16string_view name, std::u16string_view path) {
        auto item = config.Modules().NewItem();
        auto& module = static_cast<TWDBModule&>(*item);
        module.SetName(name);
        module.SetPath(path);
        // The slot is taken from the configuration before the module joins the list, so the first
        // module of a test gets slot 1. Tests that need a module without a slot set it back to 0.
        module.SetLockSlot(config.NextModuleLockSlot());
        return static_cast<TWDBModule&>(config.Modules().Add(std::move(item)));
    }

    // 1 makes this a Unicode engine; the ANSI test builds its own configuration with 0. The value
    // decides which libraries PrepareModule accepts.
    TWDBConfig config{1};
};

// Unknown kinds and character sets give an empty name rather than an error. Asking a module for
// its kind or character set leaves it unloaded with a use count of 0.
TEST_F(ModuleTest, NamesKindsAndCharacterSets) {
    EXPECT_EQ(GetModuleKindName(300), u"Word Generator");
    EXPECT_EQ(GetModuleKindName(400), u"Migrator");
    EXPECT_EQ(GetModuleKindName(500), u"");
    EXPECT_EQ(GetModuleCharacterSetName(1), u"Unicode");
    EXPECT_EQ(GetModuleCharacterSetName(2), u"");

    TWDBModule& words = AddModule(u"Words", kWordsPath);
    EXPECT_EQ(words.GetKind(), 300);
    EXPECT_EQ(words.GetKindName(), u"Word Generator");
    EXPECT_EQ(words.GetModuleCharacterSet(), 0);
    EXPECT_EQ(words.UseCount(), 0);
    EXPECT_FALSE(words.IsLoaded());
    // The library reports kind 300, so a check for 400 fails, and the message names the kind that
    // was wanted, not the one found.
    ExpectWDBError([&] { words.CheckKind(400); }, kErrorConfigObject,
                   u"An error occurred with the module Words (The module is not a Migrator "
                   u"module)");
    // A Unicode engine refuses a module built for ANSI.
    ExpectWDBError([&] { words.PrepareModule(300); }, kErrorConfigObject,
                   u"An error occurred with the module Words (The module is not compiled to "
                   u"use the Unicode character set)");
    // The kind matched this time and the character set did not. A refused PrepareModule must give
    // back its use, or the module would count as busy with nobody left to release it.
    EXPECT_EQ(words.UseCount(), 0);
}

TEST_F(ModuleTest, RefusesALibraryWithoutItsValidation) {
    TWDBModule& bare = AddModule(u"Bare", kBarePath);
    ExpectWDBError([&] { bare.PrepareModule(kModuleKindTextFilter); }, kErrorConfigObject,
                   u"An error occurred with the module Bare (The module is not a Text Filter "
                   u"module)");
    // The refusal comes after the file was found, so both the use count and the library itself
    // have to be back in their starting state.
    EXPECT_EQ(bare.UseCount(), 0);
    EXPECT_FALSE(bare.IsLoaded());
}

// A folder exists on disk but cannot be loaded, so the message carries the reason as an inner OS
// error. For the missing file just the error code is compared, and the use count must still be 0.
TEST_F(ModuleTest, RefusesPathsThatAreNotRegularFiles) {
    TempFolder folder;
    TWDBModule& module = AddModule(u"Folder", platform::text::U16(folder.Path()));
    ExpectWDBError([&] { module.PrepareModule(kModuleKindTextFilter); }, kErrorConfigObject,
                   u"An error occurred with the module Folder (The module could not be loaded "
                   u"(OS Error: The path is not a regular file))");
    TWDBModule& missing = AddModule(u"Missing", u"/nonexistent/module.so");
    ExpectWDBError([&] { missing.PrepareModule(kModuleKindTextFilter); }, kErrorConfigObject);
    EXPECT_EQ(missing.UseCount(), 0);
}

TEST_F(ModuleTest, ReportsAFailedLoadToTheConfiguration) {
    std::vector<std::u16string> failed;
    // The handler is told about the failure in addition to the caller: the error still leaves
    // PrepareModule, and the module's name is recorded exactly once.
    config.OnModuleLoadFailed = [&](TWDBConfig&, TWDBModule& module, const std::exception&) {
        failed.push_back(module.GetName());
    };
    TWDBModule& missing = AddModule(u"Missing", u"/nonexistent/module.so");
    ExpectWDBError([&] { missing.PrepareModule(kModuleKindMigrator); }, kErrorConfigObject);
    EXPECT_EQ(failed, std::vector<std::u16string>{u"Missing"});
}

TEST_F(ModuleTest, SlotModeGivesSlotsOnSaveAndKeepsRecordsAligned) {
    TWDBModule& first = AddModule(u"First", kFullPath);
    // Clears the slot AddModule gave, so that the save below has to assign one.
    first.SetLockSlot(0);
    TWDBModule& second = AddModule(u"Second", kFullPath);
    second.SetLockSlot(0);
    config.SetModuleSlotMode(true);
    TWDBMemoryStream stream(1);
    // Saving in slot mode changes the modules themselves: those with slot 0 receive 1 and 2 in
    // list order.
    config.Modules().SaveToStream(stream, false);
    EXPECT_EQ(first.LockSlot(), 1);
    EXPECT_EQ(second.LockSlot(), 2);

    TWDBConfig other(1);
    // Reader and writer must agree on slot mode before the stream is touched, since it affects how
    // the records are laid out or read.
    other.SetModuleSlotMode(true);
    stream.SetPosition(0);
    other.Modules().LoadFromStream(stream);
    ASSERT_EQ(other.Modules().Count(), 2);
    EXPECT_EQ(other.Modules().Items(1).GetName(), u"Second");
    // The second module was saved after receiving slot 2, yet it loads with 0 in this mode. Its
    // name and the empty remainder show that the reader still consumed exactly the bytes that were
    // written.
    EXPECT_EQ(other.Modules().Items(1).LockSlot(), 0);
    EXPECT_EQ(stream.GetRemaining(), 0);
}

// A path with no root is joined to the configuration folder with a forward slash, and the
// backslash inside it is kept. A leading backslash, a drive letter or a leading slash marks a path
// as absolute, and it comes back unchanged whatever the platform.
TEST_F(ModuleTest, ResolvesRelativePathsAgainstTheConfigurationFolder) {
    config.SetConfigPath(u"/data/config");
    TWDBModule& module = AddModule(u"M", u"lib\\m.so");
    EXPECT_EQ(module.GetFilePath(), u"/data/config/lib\\m.so");
    module.SetPath(u"\\opt\\m.so");
    EXPECT_EQ(module.GetFilePath(), u"\\opt\\m.so");
    module.SetPath(u"C:\\m.dll");
    EXPECT_EQ(module.GetFilePath(), u"C:\\m.dll");
    module.SetPath(u"/opt/m.so");
    EXPECT_EQ(module.GetFilePath(), u"/opt/m.so");
}

TEST_F(ModuleTest, FiltersTextAndAnswersCallbacks) {
    config.SetConfigPath(u"/config/folder");
    std::vector<std::u16string> statuses;
    // The handlers run inside the library's calls, on the data the library passes. They capture
    // locals by reference, which is why CloseAll unloads the module before the test body ends.
    config.OnModuleRequest = [&](TWDBConfig& sender, TWDBModule&, int32_t request, int32_t* size,
                                 void* data) {
        if (request == kModuleRequestStatusMessage) {
            // The data of a status message is read up to its terminating zero, so it has to be a
            // UTF-16 string that ends in one.
            statuses.emplace_back(static_cast<const char16_t*>(data));
        } else if (request == kModuleRequestConfigPath) {
            const std::u16string& path = sender.ConfigPath();
            // Sizes are in bytes, not characters: "/config/folder" has 14 characters and so needs
            // 28. No room is counted for a terminator and none is written.
            const int32_t bytes = static_cast<int32_t>(path.size() * 2);
            // The library asks twice, first with no buffer to learn the size and then with a
            // buffer. A buffer that is too small is left untouched.
            if (data == nullptr) {
                *size = bytes;
            } else if (*size >= bytes) {
                std::copy(path.begin(), path.end(), static_cast<char16_t*>(data));
            }
        }
    };
    int loading = 0;
    int unloaded = 0;
    config.OnModuleLoading = [&](TWDBConfig&, TWDBModule&) { ++loading; };
    config.OnModuleUnloaded = [&](TWDBConfig&, TWDBModule&) { ++unloaded; };

    TWDBModule& module = AddModule(u"Full", kFullPath);
    auto item = config.TextFilters().NewItem();
    auto& filter = static_cast<TWDBTextFilter&>(*item);
    filter.SetName(u"Upper");
    filter.SetFilterType(u"upper");
    filter.SetModule(module);
    // Add takes the pointer but not a copy, so the filter reference is still the object in the
    // list; the lookup by type below compares addresses to prove it.
    config.TextFilters().Add(std::move(item));

    std::u16string output;
    filter.FilterText(u"upper", u"abc Def", output);
    EXPECT_EQ(output, u"ABC DEF");
    // The filter prepared the module by itself and keeps that use after the call returns, so later
    // calls need no new load.
    EXPECT_EQ(module.UseCount(), 1);
    EXPECT_EQ(module.FileVersion(), u"1.2.3.4");
    EXPECT_EQ(module.FileDescription(), u"Catalog test module");
    EXPECT_NE(module.Context(), 0u);

    filter.FilterText(u"path", u"", output);
    EXPECT_EQ(output, u"/config/folder");
    // Two filter calls have been made by now and exactly one status message has arrived.
    EXPECT_EQ(statuses, std::vector<std::u16string>{u"filtering"});

    // A forged context is refused: the engine never follows an address from a module.
    filter.FilterText(u"forged", u"", output);
    EXPECT_EQ(output, u"refused");

    // An error reported by the library reaches the caller as the engine's own exception, with the
    // library's text wrapped in the module's name.
    ExpectWDBError([&] { filter.FilterText(u"pdf", u"x", output); }, kErrorConfigObject,
                   u"An error occurred with the module Full (Execution Error: The filter type "
                   u"pdf is not supported)");

    // A callback whose handler raises answers false to the module.
    config.OnModuleRequest = [](TWDBConfig&, TWDBModule&, int32_t, int32_t*, void*) {
        throw std::runtime_error("session gone");
    };
    // The runtime_error does not cross the library. The request fails, the filter cannot get its
    // path, and the caller sees a module error instead.
    ExpectWDBError([&] { filter.FilterText(u"path", u"", output); }, kErrorConfigObject);

    // Filter types are matched without regard to case, and an unknown type gives null rather than
    // an error.
    EXPECT_EQ(config.TextFilters().FindByFilterType(u"UPPER"), &filter);
    EXPECT_EQ(config.TextFilters().FindByFilterType(u"pdf"), nullptr);

    config.TextFilters().CloseAll();
    EXPECT_EQ(module.UseCount(), 0);
    EXPECT_FALSE(module.IsLoaded());
    // One load and one unload cover every call above, including the failed ones: an error in a
    // filter does not make the engine drop the library.
    EXPECT_EQ(loading, 1);
    EXPECT_EQ(unloaded, 1);
}

// A callback that a module's own thread makes while the session frees the module: the
// library is freed only after the callback has returned, and a later one is refused.
TEST_F(ModuleTest, UnloadWaitsForACallbackInFlight) {
    // An extra reference keeps the library's code mapped for its thread.
    void* library = ::dlopen(WDB_TEST_MODULE_FULL_PATH, RTLD_NOW);
    ASSERT_NE(library, nullptr);
    // dlsym looks for this exact, unmangled name, so the library has to export the function with C
    // linkage.
    auto join = reinterpret_cast<void (*)()>(::dlsym(library, "JoinWDBTestThread"));
    ASSERT_NE(join, nullptr);

    const std::thread::id session = std::this_thread::get_id();
    // The flags are written on the library's thread and read on this one, so they must be atomic.
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    config.OnModuleRequest = [&](TWDBConfig&, TWDBModule&, int32_t, int32_t*, void*) {
        // Requests made on the session's own thread are ignored; otherwise they would set the
        // flags and the test would pass without a second thread.
        if (std::this_thread::get_id() != session) {
            entered = true;
            // The pause holds the callback open long enough for the session to reach Unload while
            // it is still running.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            returned = true;
        }
    };
    TWDBModule& module = AddModule(u"Full", kFullPath);
    module.PrepareModule(kModuleKindTextFilter);
    TWDBModuleHandle handle = module.OpenModuleHandle();
    module.CallTextFilter(handle, u"background", u"");
    // Limits the wait to ten seconds, so a library that never calls back fails the test instead of
    // hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!entered && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    if (!entered) {
        // FAIL returns from the test body at once. The thread has to be joined first, as the
        // handler it may still call uses locals of this body.
        join();
        FAIL() << "the library's thread never called back";
    }
    module.CloseModuleHandle(handle);
    // No Release comes before this, so the module is unloaded while its use is still held. The
    // callback is then inside its pause, and Unload has to block until it ends.
    module.Unload(true);
    // Set after the pause, so it is true here if Unload waited and would normally still be false
    // if it had not.
    EXPECT_TRUE(returned);
    EXPECT_FALSE(module.IsLoaded());
    // Joining comes before dlclose, which drops the extra reference: unmapping the code under a
    // running thread would crash it.
    join();
    ::dlclose(library);
}

// With caching on, the last Release brings the count to 0 but leaves the library loaded, where the
// uncached tests see it go. UnloadAllModules is then what frees it.
TEST_F(ModuleTest, CachedModulesStayLoaded) {
    config.SetCacheModules(true);
    TWDBModule& module = AddModule(u"Full", kFullPath);
    module.PrepareModule(kModuleKindWordGenerator);
    TWDBModuleHandle handle = module.OpenModuleHandle();
    module.CloseModuleHandle(handle);
    // CloseModuleHandle takes the handle by reference and clears it, so a closed handle cannot be
    // passed on by mistake.
    EXPECT_EQ(handle, nullptr);
    module.Release();
    EXPECT_EQ(module.UseCount(), 0);
    EXPECT_TRUE(module.IsLoaded());
    config.UnloadAllModules();
    EXPECT_FALSE(module.IsLoaded());
}

TEST_F(ModuleTest, GeneratesWords) {
    TWDBModule& module = AddModule(u"Full", kFullPath);
    auto item = config.WordGenerators().NewItem();
    auto& generator = static_cast<TWDBWordGenerator&>(*item);
    generator.SetName(u"Spaces");
    generator.SetModule(module);
    config.WordGenerators().Add(std::move(item));
    EXPECT_EQ(generator.GetCreateSQL(), u"CREATE WORD GENERATOR \"Spaces\"\r\nMODULE \"Full\"");

    std::vector<std::u16string> words;
    std::u16string word;
    // Positions count from 1, and each call moves this one past the word it returned, so the same
    // variable must be passed every time.
    int32_t position = 1;
    for (;;) {
        generator.NextWord(0, u" oil  filter change", false, word, position);
        // An empty word means the end of the text. The leading blank and the double blank must
        // therefore be skipped inside the generator, or the loop would stop before "oil" or
        // "filter".
        if (word.empty()) {
            break;
        }
        words.push_back(word);
    }
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ(words, (std::vector<std::u16string>{u"oil", u"filter", u"change"}));
    // The assignment yields position itself, so it can be reset and passed by reference in one
    // expression.
    generator.NextWord(0, u"", false, word, position = 1);
    EXPECT_TRUE(word.empty());
    config.WordGenerators().CloseAll();
    EXPECT_FALSE(module.IsLoaded());
}

// Uses the same words library that the Unicode engine refuses above. Text is converted to eight
// bits on the way in and back to UTF-16 on the way out, and the accented letter has to survive
// both.
TEST_F(ModuleTest, AnAnsiEngineSpeaksEightBitTextToItsModules) {
    TWDBConfig ansi(0);
    auto item = ansi.Modules().NewItem();
    auto& module = static_cast<TWDBModule&>(*item);
    module.SetName(u"Words");
    module.SetPath(kWordsPath);
    ansi.Modules().Add(std::move(item));
    module.PrepareModule(kModuleKindWordGenerator);
    TWDBModuleHandle handle = module.OpenModuleHandle();
    std::u16string word;
    int32_t position = 1;
    module.CallWordGenerator(handle, 0, u"Caf\u00e9", position, word, false);
    EXPECT_EQ(word, u"Caf\u00e9");
    // The word is four characters long, so scanning from 1 ends at 5, one past the last character.
    // The next call starts there, finds nothing and returns an empty word.
    EXPECT_EQ(position, 5);
    module.CallWordGenerator(handle, 0, u"Caf\u00e9", position, word, false);
    EXPECT_TRUE(word.empty());
    module.CloseModuleHandle(handle);
    module.Release();
    EXPECT_FALSE(module.IsLoaded());
}

TEST_F(ModuleTest, CallsRoutinesAndMigratorExports) {
    TWDBModule& module = AddModule(u"Full", kFullPath);
    module.PrepareModule(kModuleKindMigrator);
    TWDBModuleHandle handle = module.OpenModuleHandle();

    TWDBStringsList names;
    module.GetObjectNames(handle, names);
    ASSERT_EQ(names.Count(), 2);
    // Each entry holds a name and its object type joined by an equals sign.
    EXPECT_EQ(names.Strings(1), u"Work Orders=Table");
    EXPECT_TRUE(module.HasObjectInterface());

    // The missing export raises the lookup's own error text.
    try {
        module.GetTableNames(handle, names);
        // Records the failure without leaving the test, so the handle and the module are still
        // given back below.
        ADD_FAILURE() << "no error";
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), kErrorConfigObject);
        // What follows this prefix is the system's own wording, which differs between platforms,
        // so the text is compared just up to here.
        const std::u16string prefix =
            u"An error occurred with the module Full (An error occurred with the module call "
            u"GetWDBTableNames (OS Error: ";
        EXPECT_EQ(e.ErrorText().substr(0, prefix.size()), prefix);
        // Searching from the end of the prefix finds a second mention of the export, which can
        // come from nothing but the system's error text.
        EXPECT_NE(e.ErrorText().find(u"GetWDBTableNames", prefix.size()), std::u16string::npos);
    }

    TWDBParamValues params(1);
    module.SetModuleParams(handle, params);
    module.GetModuleParams(handle, params);
    // An empty list goes to the library and comes back empty.
    EXPECT_EQ(params.Count(), 0);
    module.CloseModuleHandle(handle);
    module.Release();

    // A routine whose output block is empty leaves the output parameters as they were.
    module.PrepareModule(kModuleKindExternalRoutines);
    // The module was fully released as a migrator, so it can be prepared again under another kind.
    // The old handle was closed and a new one is needed.
    handle = module.OpenModuleHandle();
    TWDBParamValues routineParams(1);
    module.CallRoutine(handle, u"Noop", routineParams);
    module.CloseModuleHandle(handle);
    module.Release();
    EXPECT_FALSE(module.IsLoaded());
}

// The library is never loaded here, so the path need not exist.
TEST_F(ModuleTest, StoresPathAndSlotAndWritesItsTexts) {
    TWDBModule& module = AddModule(u"Tarn4", u"C:\\Mods\\it's.so");
    module.SetDescription(u"Old data  ");
    EXPECT_EQ(module.ID(), 0);
    // The quote in the path is doubled, the backslashes stay as they are, and the trailing blanks
    // of the description are dropped.
    EXPECT_EQ(module.GetCreateSQL(),
              u"CREATE MODULE \"Tarn4\"\r\nPATH 'C:\\Mods\\it''s.so'\r\nDESCRIPTION "
              u"'Old data'");
    EXPECT_EQ(module.GetDropSQL(), u"DROP MODULE \"Tarn4\"");
    EXPECT_EQ(module.GetLockOffset(kLockTypeShared), 50343938);

    TWDBMemoryStream stream(1);
    config.Modules().SaveToStream(stream, false);
    TWDBConfig other(1);
    stream.SetPosition(0);
    other.Modules().LoadFromStream(stream);
    auto& loaded = other.Modules().Items(0);
    EXPECT_EQ(loaded.Path(), u"C:\\Mods\\it's.so");
    // Without slot mode the slot is part of what is read back, unlike in the slot-mode test above,
    // where it loads as 0.
    EXPECT_EQ(loaded.LockSlot(), 1);
}

TEST_F(ModuleTest, RefusesThe1025thModule) {
    // Fills the list with M0 to M1023, which is the full 1024, so the next module is the first one
    // too many. The modules get no path because none is loaded.
    for (int i = 0; i < TWDBModules::kMaxModules; ++i) {
        auto item = config.Modules().NewItem();
        item->SetName(u"M" + platform::text::U16(std::to_string(i)));
        config.Modules().Add(std::move(item));
    }
    ExpectWDBError([&] { AddModule(u"Extra", kFullPath); }, kErrorMaximumCount,
                   u"The maximum number of modules has been reached (1024)");
}

// A filter is identified by its name and type together, both compared without case: Docs with html
// may stand beside Docs with rtf, but DOCS with RTF is a duplicate.
TEST_F(ModuleTest, TextFiltersOfOneNameDifferByType) {
    TWDBModule& module = AddModule(u"Full", kFullPath);
    auto add = [&](std::u16string_view name, std::u16string_view type) {
        auto item = config.TextFilters().NewItem();
        auto& filter = static_cast<TWDBTextFilter&>(*item);
        filter.SetName(name);
        filter.SetFilterType(type);
        filter.SetModule(module);
        config.TextFilters().Add(std::move(item));
    };
    add(u"Docs", u"rtf");
    add(u"Docs", u"html");
    ExpectWDBError([&] { add(u"DOCS", u"RTF"); }, kErrorObjectExists);
    EXPECT_EQ(config.TextFilters().Items(0).GetCreateSQL(),
              u"CREATE TEXT FILTER \"Docs\"\r\nTYPE 'rtf'\r\nMODULE \"Full\"");
    // The filters are the module's dependents.
    module.ResolveDependencies();
    // The refused filter leaves no trace among the dependents, so there are two.
    EXPECT_EQ(module.GetDependencies().Count(), 2);
    // The message names the first dependent, although both filters would block the drop.
    ExpectWDBError([&] { module.CheckNotReferenced(u"dropped"); }, kErrorObjectReferenced,
                   u"The module Full cannot be dropped because it is still referenced by the "
                   u"text filter Docs");
}

}  // namespace
}  // namespace wrendb
