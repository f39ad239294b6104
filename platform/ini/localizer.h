#pragma once
// The localizer: replaces the texts of the registered resource strings (resource_strings.h) by
// the translations of a language file.
//
// Language file: an INI file (ini_file.h) in UTF-8 with one section per locale, named by the
// Windows locale id in decimal ("[1031]" for German); each key is a resource string's name and
// its value the translated text. Names match ignoring letter case. In values, "\r", "\n", "\t"
// and "\\" stand for a carriage return, a line feed, a tab and a backslash; any other backslash
// is kept. While no locale is set (`Locale()` is 0), the file's first section is used.
//
//   [1031]
//   RSYes=Ja
//   RSSessionFail=Die Datenbanksitzung konnte nicht geöffnet werden.\r\n%S
//
// Activating reads the file and replaces the text of every registered row whose name the
// file's section holds; the other rows keep their default texts. A missing or unreadable file
// replaces nothing and raises nothing: what a program does about it is its own start-up's
// business (`FileLoaded` tells). Deactivating restores the texts it replaced. Changing the file
// or the locale while active applies again.
//
// Not thread-safe itself: the programs set it up at start-up; fetching texts meanwhile is safe.

#include <optional>
#include <string>
#include <string_view>

#include "platform/ini/resource_strings.h"

namespace platform {

class TLocalizer {
public:
    explicit TLocalizer(
        TResourceStringsRepository& repository = TResourceStringsRepository::Instance());
    ~TLocalizer();

    TLocalizer(const TLocalizer&) = delete;
    TLocalizer& operator=(const TLocalizer&) = delete;

    // The language file, a UTF-8 path.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(std::string fileName);

    // The Windows locale id whose section is read; 0 = none set.
    int Locale() const { return FLocale; }
    void SetLocale(int locale);

    bool Active() const { return FActive; }
    void SetActive(bool active);

    // True when the last activation read the file.
    bool FileLoaded() const { return FFileLoaded; }
    // Number of rows whose text the last activation replaced.
    std::size_t TranslatedCount() const { return FTranslatedCount; }

    // The locale a language name selects: exactly "German" 1031, "French" 1036, "Portuguese"
    // 2070, "Spanish" 2058 (case-sensitive); nullopt for any other name.
    static std::optional<int> LanguageLocale(std::u16string_view language);

    // Decodes the escapes of a language-file value (see above).
    static std::u16string DecodeText(std::u16string_view value);

private:
    void Apply();
    void Restore();

    TResourceStringsRepository& FRepository;
    std::string FFileName;
    int FLocale = 0;
    bool FActive = false;
    bool FFileLoaded = false;
    std::size_t FTranslatedCount = 0;
};

}  // namespace platform
