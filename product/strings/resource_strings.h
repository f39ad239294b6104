#pragma once
// The product's named resource strings: the table every program links, registered with the
// resource-string repository under the product name "Custom Resource Strings" so that the
// localizer (platform/ini/localizer.h) can replace any text from a language file.
//
// A program keeps one `TCustomResourceStrings` alive for its whole run (made first thing in
// main): it selects the program's default texts and registers the product; its destruction
// unregisters it. Code fetches a text with `LoadResString` at the moment it needs it and gets the
// localizer's replacement when one was applied, else the default text. Fetching never fails and
// is thread-safe. Texts hold markers ("%S", "%D", "%APP_NAME%", ...) that the caller replaces
// with `SubstituteMarkers` (string_markers.h).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ini/resource_strings.h"
#include "product/strings/resource_string_table.h"

namespace qvn {

inline constexpr std::u16string_view kCustomResourceStringsProduct = u"Custom Resource Strings";

// The programs differ in a few default texts.
enum class TProductProgram {
    QVNTray,
    QVNDBInstall,
    QVNMigrator,
};

// The product's registration for the life of the object (one per process at a time).
class TCustomResourceStrings {
public:
    explicit TCustomResourceStrings(TProductProgram program,
                                    platform::TResourceStringsRepository& repository =
                                        platform::TResourceStringsRepository::Instance());
    ~TCustomResourceStrings();

    TCustomResourceStrings(const TCustomResourceStrings&) = delete;
    TCustomResourceStrings& operator=(const TCustomResourceStrings&) = delete;

private:
    platform::TResourceStringsRepository& FRepository;
};

// The repository's callback: adds every first-half row (name, handle) in order, then calls
// AddCustomResourceStringsRest; that adds the second half. Repeated names are added again with
// the same handle.
void AddCustomResourceStrings(platform::TProductResourceStrings& product);
void AddCustomResourceStringsRest(platform::TProductResourceStrings& product);

// A program's default texts by identifier.
std::span<const std::u16string_view> ResourceStringDefaults(TProductProgram program);

// The string table of the selected program (QVNTray's until a TCustomResourceStrings selects
// another): the module behind every handle.
platform::TStringTableModule& ResourceStringModule();
platform::TResourceStringHandle ResourceStringHandle(TResourceStringId id);

// The current text of a row.
std::u16string LoadResString(TResourceStringId id);
// The identifier of a row name (exact, case-sensitive); nullopt for an unknown name.
std::optional<TResourceStringId> FindResourceString(std::u16string_view name);

}  // namespace qvn

namespace platform {
class TLocalizer;
}

namespace qvn {

// The language file of an installation: ProgPath + "/" + Language + ".ini" as a UTF-8 path
// (backslashes of ProgPath, a settings value, become "/").
std::string LanguageFileName(std::u16string_view progPath, std::u16string_view language);

// The programs' localization step: points the localizer at the language file, switches it on
// and sets its locale from the language name ("German" 1031, "French" 1036, "Portuguese" 2070,
// "Spanish" 2058, exact; any other name leaves the locale unchanged). A missing language file is
// not an error here (`FileLoaded` tells the caller).
void StartLocalizer(platform::TLocalizer& localizer, std::u16string_view progPath,
                    std::u16string_view language);

}  // namespace qvn
