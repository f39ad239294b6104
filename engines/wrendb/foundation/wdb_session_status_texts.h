#pragma once
// The status lines a session shows while it works: one vocabulary for every layer that reports
// what it is doing (table files, execution, stores, database and configuration statements).
// Each line has three phases: 0 started, 1 did not complete, 2 completed. The texts are built
// here; sending them (and holding them back while a progress operation runs) is the session's
// StatusMessage. Pure functions: thread-safe.
//
//   object     0 "<Gerund> the <kind> <name>..."   (name + " - " + detail when one is given)
//              1 "The <noun> of the <kind> <name> did not complete"
//              2 "The <kind> <name> was <participle> successfully"
//   two        0 "Comparing the <kind> <name> to the <kind2> <name2>..." and so on
//   file       0 "<Gerund> the file <file> in the <kind> <name>..." and so on
//   grant      0 "<Gerund> the <kind> <name> on the <kind2> <name2>..." and so on
//   done       "The <kind> <name> was <participle> successfully"
//   executing  "Executing the <what>...", with rows and seconds in the other phases; seconds
//              are milliseconds / 1000 in the current format settings ("2.5", "2,5").

#include <cstdint>
#include <string>
#include <string_view>

namespace wrendb {

constexpr int32_t kStatusStarted = 0;
constexpr int32_t kStatusIncomplete = 1;
constexpr int32_t kStatusDone = 2;

// The three words of one kind of action.
struct TWDBStatusWords {
    std::u16string_view Gerund;
    std::u16string_view Noun;
    std::u16string_view Participle;
};

namespace status {
inline constexpr TWDBStatusWords kCreating{u"Creating", u"creation", u"created"};
inline constexpr TWDBStatusWords kAltering{u"Altering", u"alteration", u"altered"};
inline constexpr TWDBStatusWords kDropping{u"Dropping", u"drop", u"dropped"};
inline constexpr TWDBStatusWords kRenaming{u"Renaming", u"rename", u"renamed"};
inline constexpr TWDBStatusWords kEmptying{u"Emptying", u"empty", u"emptied"};
inline constexpr TWDBStatusWords kVerifying{u"Verifying", u"verify", u"verified"};
inline constexpr TWDBStatusWords kOptimizing{u"Optimizing", u"optimization", u"optimized"};
inline constexpr TWDBStatusWords kImporting{u"Importing", u"import", u"imported"};
inline constexpr TWDBStatusWords kExporting{u"Exporting", u"export", u"exported"};
inline constexpr TWDBStatusWords kBackingUp{u"Backing up", u"back up", u"backed up"};
inline constexpr TWDBStatusWords kRestoring{u"Restoring", u"restore", u"restored"};
inline constexpr TWDBStatusWords kMigrating{u"Migrating", u"migrate", u"migrated"};
inline constexpr TWDBStatusWords kPublishing{u"Publishing", u"publish", u"published"};
inline constexpr TWDBStatusWords kUnpublishing{u"Unpublishing", u"unpublish", u"unpublished"};
inline constexpr TWDBStatusWords kSavingUpdates{u"Saving updates for", u"updates save", u"saved"};
inline constexpr TWDBStatusWords kLoadingUpdates{u"Loading updates for", u"updates load",
                                                 u"loaded"};
inline constexpr TWDBStatusWords kComparing{u"Comparing", u"comparison", u"compared"};
// Files of a store.
inline constexpr TWDBStatusWords kCopyingFile{u"Copying", u"copy", u"copied"};
inline constexpr TWDBStatusWords kRenamingFile{u"Renaming", u"rename", u"renamed"};
inline constexpr TWDBStatusWords kDeletingFile{u"Deleting", u"deletion", u"deleted"};
// Grants.
inline constexpr TWDBStatusWords kGranting{u"Granting", u"grant", u"granted"};
inline constexpr TWDBStatusWords kRevoking{u"Revoking", u"revoke", u"revoked"};
}  // namespace status

// "Fixed" when repaired, else "Not Fixed".
std::u16string_view FixedText(bool repaired) noexcept;

// One object; detail (phase 0 only) follows the name after " - ".
std::u16string StatusText(int32_t phase, const TWDBStatusWords& words, std::u16string_view kind,
                          std::u16string_view name, std::u16string_view detail = {});
// Two objects joined by " to the " (comparison).
std::u16string StatusComparingText(int32_t phase, std::u16string_view kind,
                                   std::u16string_view name, std::u16string_view otherKind,
                                   std::u16string_view otherName);
// A file of a store.
std::u16string StatusFileText(int32_t phase, const TWDBStatusWords& words,
                              std::u16string_view fileName, std::u16string_view storeKind,
                              std::u16string_view storeName);
// A grant or revoke: the first object "on" the second.
std::u16string StatusGrantText(int32_t phase, const TWDBStatusWords& words,
                               std::u16string_view kind, std::u16string_view name,
                               std::u16string_view otherKind, std::u16string_view otherName);
// "The <kind> <name> was <participle> successfully".
std::u16string StatusDoneText(std::u16string_view kind, std::u16string_view name,
                              std::u16string_view participle);
// Milliseconds as seconds in the current format settings: 2500 gives "2.5".
std::u16string StatusSecondsText(int64_t milliseconds);
// Execution of a compiled object whose kind word is what.
std::u16string StatusExecutingText(int32_t phase, std::u16string_view what, int64_t rows,
                                   bool withRows, int64_t milliseconds, bool withTime);

}  // namespace wrendb
