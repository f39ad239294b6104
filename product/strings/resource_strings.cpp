/*
 * Keeps one string table for each program and sends lookups to the table of the selected one.
 * Constructing TCustomResourceStrings selects the program and registers a callback, which gives
 * the repository a handle into that table for every row. LoadResString reads the same table, so a
 * text replaced through a handle is what callers get from then on. The selection and the tables
 * are shared by the whole process and stay as they are when the registration ends.
 */
#include "product/strings/resource_strings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <span>
#include <unordered_map>

#include "platform/ini/localizer.h"
#include "platform/text/unicode.h"

namespace qvn {

namespace {

using TDefaults = std::array<std::u16string_view, kResourceStringCount>;

// Starts from the tray's complete table and overwrites single entries by identifier, so a
// program's own list needs to hold only its differences. The entries are views; no text is copied.
TDefaults DefaultsWith(std::span<const TResourceStringText> differing) {
    TDefaults defaults;
    std::copy(std::begin(kQVNTrayDefaults), std::end(kQVNTrayDefaults), defaults.begin());
    for (const TResourceStringText& text : differing) {
        defaults[text.Id.Value] = text.Text;
    }
    return defaults;
}

const TDefaults& DefaultsOf(TProductProgram program) {
    // The first call builds all three tables, whichever program is asked for. Being static, they
    // stay valid for the references and spans handed out.
    static const TDefaults tray = DefaultsWith({});
    static const TDefaults dbInstall = DefaultsWith(kQVNDBInstallTexts);
    static const TDefaults migrator = DefaultsWith(kQVNMigratorTexts);
    switch (program) {
        case TProductProgram::QVNDBInstall:
            return dbInstall;
        case TProductProgram::QVNMigrator:
            return migrator;
        case TProductProgram::QVNTray:
            break;
    }
    return tray;
}

// Handles store the address of one of these modules, so the modules are static and never move.
platform::TStringTableModule& ModuleOf(TProductProgram program) {
    static platform::TStringTableModule tray(DefaultsOf(TProductProgram::QVNTray));
    static platform::TStringTableModule dbInstall(DefaultsOf(TProductProgram::QVNDBInstall));
    static platform::TStringTableModule migrator(DefaultsOf(TProductProgram::QVNMigrator));
    switch (program) {
        case TProductProgram::QVNDBInstall:
            return dbInstall;
        case TProductProgram::QVNMigrator:
            return migrator;
        case TProductProgram::QVNTray:
            break;
    }
    return tray;
}

// Atomic because texts may be fetched on one thread while another selects the program.
std::atomic<TProductProgram> gProgram{TProductProgram::QVNTray};

void AddRows(platform::TProductResourceStrings& product, std::size_t first, std::size_t end) {
    platform::TStringTableModule& module = ResourceStringModule();
    // `end` is exclusive and rows count from 0, so the two halves meet without a gap or an
    // overlap.
    for (std::size_t row = first; row < end; ++row) {
        product.Add(kResourceStringRows[row].Name, {&module, kResourceStringRows[row].Id.Value});
    }
}

}  // namespace

TCustomResourceStrings::TCustomResourceStrings(TProductProgram program,
                                               platform::TResourceStringsRepository& repository)
    : FRepository(repository) {
    // The callback finds its module through gProgram, so the program has to be stored before the
    // product is registered.
    gProgram.store(program);
    FRepository.RegisterProduct(kCustomResourceStringsProduct, AddCustomResourceStrings);
}

TCustomResourceStrings::~TCustomResourceStrings() {
    FRepository.UnRegisterProduct(kCustomResourceStringsProduct);
}

void AddCustomResourceStrings(platform::TProductResourceStrings& product) {
    AddRows(product, 0, kResourceStringFirstHalfCount);
    AddCustomResourceStringsRest(product);
}

void AddCustomResourceStringsRest(platform::TProductResourceStrings& product) {
    AddRows(product, kResourceStringFirstHalfCount, kResourceStringRowCount);
}

std::span<const std::u16string_view> ResourceStringDefaults(TProductProgram program) {
    return DefaultsOf(program);
}

platform::TStringTableModule& ResourceStringModule() {
    return ModuleOf(gProgram.load());
}

// The handle is tied to the program selected at the time of the call; a later selection does not
// redirect it.
platform::TResourceStringHandle ResourceStringHandle(TResourceStringId id) {
    return {&ResourceStringModule(), id.Value};
}

std::u16string LoadResString(TResourceStringId id) {
    return ResourceStringModule().LoadString(id.Value);
}

std::optional<TResourceStringId> FindResourceString(std::u16string_view name) {
    static const std::unordered_map<std::u16string_view, TResourceStringId> index = [] {
        std::unordered_map<std::u16string_view, TResourceStringId> map;
        for (const TResourceStringRow& row : kResourceStringRows) {
            // For a repeated name the first row is kept, which loses nothing because both rows
            // carry the same identifier.
            map.emplace(row.Name, row.Id);
        }
        return map;
    }();
    auto found = index.find(name);
    if (found == index.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string LanguageFileName(std::u16string_view progPath, std::u16string_view language) {
    std::string path = platform::text::U8(progPath);
    // Replacing single bytes after the conversion is correct: in UTF-8 a backslash byte never
    // occurs inside a longer sequence.
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    // An empty path gets no slash, which would otherwise turn the result into a file in the root
    // folder.
    if (!path.empty() && path.back() != '/') {
        path.push_back('/');
    }
    return path + platform::text::U8(language) + ".ini";
}

void StartLocalizer(platform::TLocalizer& localizer, std::u16string_view progPath,
                    std::u16string_view language) {
    localizer.SetFileName(LanguageFileName(progPath, language));
    // The locale is set before switching on, so the file is applied once.
    if (std::optional<int> locale = platform::TLocalizer::LanguageLocale(language)) {
        localizer.SetLocale(*locale);
    }
    localizer.SetActive(true);
}

}  // namespace qvn
