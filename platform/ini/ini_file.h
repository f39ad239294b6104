#pragma once
// INI files: sections of "key=value" entries, read into memory, changed there and written back
// with `UpdateFile`. The registry layer (registry.h) and the language files of the localizer
// (localizer.h) are built on it.
//
// Files are UTF-8 (a leading byte-order mark is skipped and kept); names and values are UTF-16.
// Section and key look-up ignores letter case (Unicode case folding), as the platform's INI
// files do; the first of duplicate sections or keys wins. Rewriting keeps every line it did not
// change: comments (lines whose first non-blank character is ';' or '#'), blank lines, lines it
// cannot parse, and the file's line ending (LF or CR LF).
//
// Values: blanks around keys and values are trimmed, and a value enclosed in a matching pair of
// double or single quotes loses them, so " Due at %D " is written as "\" Due at %D \"" and read
// back whole. A value, key or section name holding a line break (or a key holding '=', a section
// name holding ']') cannot be written and raises `EIniFileError`.
//
// Not thread-safe: one thread at a time per object. Distinct objects may read the same file.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/exception.h"

namespace platform {

// A file that cannot be read or written, or a name or value that cannot be stored.
class EIniFileError : public Exception {
public:
    using Exception::Exception;
};

// The case-folded form of a section or key name: two names match when their folded forms are
// equal.
std::u16string IniFoldName(std::u16string_view name);

class TIniFile {
public:
    // An empty file with no name (`UpdateFile` then raises).
    TIniFile() = default;
    // Reads `fileName` (a UTF-8 path) when it exists; a missing file gives an empty one. Raises
    // EIniFileError when the file exists but cannot be read. Invalid UTF-8 becomes U+FFFD.
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FFileName; }
    // True when the constructor found the file.
    bool Loaded() const { return FLoaded; }

    // The whole file as UTF-8 text, and its replacement (parsed as a file would be).
    std::string Text() const;
    void SetText(std::string_view utf8);

    // Writes the file (to a new file renamed into place, so a crash leaves the old or the new
    // content). Raises EIniFileError on failure.
    void UpdateFile() const;

    // The permission bits of a file that `UpdateFile` creates (default 0644, less the umask); an
    // existing file keeps its own.
    void SetNewFileMode(unsigned mode) { FNewFileMode = mode; }

    bool SectionExists(std::u16string_view section) const;
    bool ValueExists(std::u16string_view section, std::u16string_view key) const;

    // The value, or `defaultValue` when the section or key is absent.
    std::u16string ReadString(std::u16string_view section, std::u16string_view key,
                              std::u16string_view defaultValue = {}) const;
    // The value, or nullopt when absent.
    std::optional<std::u16string> FindValue(std::u16string_view section,
                                            std::u16string_view key) const;

    // The section names, the key names of a section, and its key/value pairs, in file order
    // (duplicates left out).
    std::vector<std::u16string> ReadSections() const;
    std::vector<std::u16string> ReadSection(std::u16string_view section) const;
    std::vector<std::pair<std::u16string, std::u16string>> ReadSectionValues(
        std::u16string_view section) const;

    // Sets a value: the existing entry is changed in place; a new key goes after the section's
    // last entry; a new section is appended at the end. Raises EIniFileError for a name or value
    // that cannot be stored (see above).
    void WriteString(std::u16string_view section, std::u16string_view key,
                     std::u16string_view value);
    // Adds an empty section when it does not exist.
    void AddSection(std::u16string_view section);
    void DeleteKey(std::u16string_view section, std::u16string_view key);
    void EraseSection(std::u16string_view section);

private:
    enum class LineKind { Other, Section, Entry };
    struct Line {
        LineKind Kind = LineKind::Other;
        std::u16string Raw;     // the line as read (Other) or as last written
        std::u16string Name;    // section name or key, as written
        std::u16string Folded;  // IniFoldName(Name)
        std::u16string Value;   // entry value, unquoted
    };

    static Line ParseLine(std::u16string_view text);
    // Index of the first header of `section`, or npos.
    std::size_t FindSection(std::u16string_view folded) const;
    // Index of the first entry `key` of the section starting at header `start`, or npos.
    std::size_t FindEntry(std::size_t start, std::u16string_view folded) const;
    // One past the last line of the section starting at `start`.
    std::size_t SectionEnd(std::size_t start) const;

    std::string FFileName;
    bool FLoaded = false;
    bool FByteOrderMark = false;
    bool FCrLf = false;
    unsigned FNewFileMode = 0644;
    std::vector<Line> FLines;
};

}  // namespace platform
