/*
 * Puts translated texts from an INI language file into the string table modules of a repository
 * and takes them out again. While the localizer is active, a new file name or locale runs Apply
 * again, which first restores the defaults and then replaces the rows whose names the chosen
 * section holds. The replaced texts live in the modules, not here, so they must be restored before
 * the localizer goes away.
 */
#include "platform/ini/localizer.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/ini/ini_file.h"

namespace platform {

// Only a reference is kept, so the repository must outlive this object, whose destructor may still
// walk it.
TLocalizer::TLocalizer(TResourceStringsRepository& repository) : FRepository(repository) {}

TLocalizer::~TLocalizer() {
    if (FActive) {
        Restore();
    }
}

void TLocalizer::SetFileName(std::string fileName) {
    FFileName = std::move(fileName);
    if (FActive) {
        Apply();
    }
}

void TLocalizer::SetLocale(int locale) {
    FLocale = locale;
    if (FActive) {
        Apply();
    }
}

// Passing true while already active reads the file again; passing false while inactive does
// nothing.
void TLocalizer::SetActive(bool active) {
    if (active) {
        Apply();
    } else if (FActive) {
        Restore();
    }
    FActive = active;
}

std::optional<int> TLocalizer::LanguageLocale(std::u16string_view language) {
    if (language == u"German") {
        return 1031;
    }
    if (language == u"French") {
        return 1036;
    }
    if (language == u"Portuguese") {
        return 2070;
    }
    if (language == u"Spanish") {
        return 2058;
    }
    return std::nullopt;
}

std::u16string TLocalizer::DecodeText(std::u16string_view value) {
    std::u16string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A known escape uses up two characters and skips the push at the end of the loop.
        // Otherwise the backslash is copied as it is, also when it is the last character. Reading
        // in pairs matters: C:\\new becomes C:\new, because the second backslash is used up before
        // the n is seen.
        if (value[i] == u'\\' && i + 1 < value.size()) {
            switch (value[i + 1]) {
                case u'r':
                    text.push_back(u'\r');
                    ++i;
                    continue;
                case u'n':
                    text.push_back(u'\n');
                    ++i;
                    continue;
                case u't':
                    text.push_back(u'\t');
                    ++i;
                    continue;
                case u'\\':
                    text.push_back(u'\\');
                    ++i;
                    continue;
                default:
                    break;
            }
        }
        text.push_back(value[i]);
    }
    return text;
}

// Every registered row goes back to its default before the file is applied, so a row the new
// file or locale lacks does not keep an older translation.
void TLocalizer::Restore() {
    // Rows can share a module, and RestoreAll covers a whole module, so the set makes it run once
    // for each.
    std::unordered_set<TStringTableModule*> modules;
    for (const auto& product : FRepository.Products()) {
        for (const auto& item : product->Items()) {
            modules.insert(item.Handle.Module);
        }
    }
    for (TStringTableModule* module : modules) {
        module->RestoreAll();
    }
    FTranslatedCount = 0;
}

void TLocalizer::Apply() {
    Restore();
    FFileLoaded = false;
    // The optional lets the file be opened inside the try block and used after it. A file that
    // cannot be read ends here with the default texts and FileLoaded false.
    std::optional<TIniFile> file;
    try {
        file.emplace(FFileName);
    } catch (const EIniFileError&) {
        return;
    }
    if (!file->Loaded()) {
        return;
    }
    FFileLoaded = true;

    std::u16string section;
    if (FLocale != 0) {
        // The decimal digits are the section name, so 1031 reads "[1031]". If the file lacks that
        // section, no text is replaced, though FileLoaded is true.
        for (char c : std::to_string(FLocale)) {
            section.push_back(static_cast<char16_t>(c));
        }
    } else {
        std::vector<std::u16string> sections = file->ReadSections();
        if (sections.empty()) {
            return;
        }
        section = sections.front();
    }
    std::unordered_map<std::u16string, std::u16string> texts;
    for (auto& [name, value] : file->ReadSectionValues(section)) {
        // Keys are folded here and row names in the look-up below, which is what makes the match
        // ignore case.
        texts.emplace(IniFoldName(name), DecodeText(value));
    }
    if (texts.empty()) {
        return;
    }
    for (const auto& product : FRepository.Products()) {
        for (const auto& item : product->Items()) {
            auto found = texts.find(IniFoldName(item.Name));
            if (found != texts.end() && item.Handle.Module != nullptr) {
                item.Handle.Module->ReplaceString(item.Handle.Id, found->second);
                // Counts rows rather than file keys: two rows with the same name add two.
                ++FTranslatedCount;
            }
        }
    }
}

}  // namespace platform
