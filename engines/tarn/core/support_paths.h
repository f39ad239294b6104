#pragma once
// Name and path support routines on the engine's 8-bit names. The engine's path delimiter is
// "\" (names from SQL, settings and stored data use it, and the routines that add a delimiter
// add it); folders from the system come with "/", so every routine that looks for a delimiter
// takes either. NormalizePathDelimiters turns "/" into "\"; the file-system edge (support_os.h)
// turns names into UTF-8 paths with "/". Results are short strings (at most 255 characters).
// Pure functions except CurrentDirectory, GetTempDirectory, ComputerName and ListFiles.

#include <string>
#include <string_view>
#include <vector>

namespace tarn {

extern const char* const PathDelimiterStr;   // "\"
extern const char* const ForwardSlashStr;    // "/"
extern const char* const DriveSeparatorStr;  // ":"
extern const char* const ExtSeparator;       // "."

// Leading and trailing characters up to the blank removed (the platform's Trim).
std::string TrimText(std::string_view s);

// Every "/" replaced by "\".
std::string NormalizePathDelimiters(std::string_view path);
// The name without its extension when a "." follows the last delimiter; when `ext` is not empty
// only when the name's extension (from the last ".") equals ext ignoring case.
std::string StripExtension(std::string_view name, std::string_view ext);
// The trimmed name with newExt: the extension replaced when it equals oldExt ignoring case, else
// newExt appended.
std::string MakeTableFileName(std::string_view name, std::string_view oldExt,
                              std::string_view newExt);
// The path with its file name (after the last delimiter) replaced by the name of an existing
// regular file of that folder that equals it ignoring case (the engine's upper-casing, as the
// file registries compare names); the path unchanged when it exists itself or no file matches.
// Of several matches the first in name order is taken.
std::string FindFileIgnoringCase(std::string_view path);
// The name of one of a table's files, the one place a table name becomes a file name: folder +
// the trimmed table name with its own data extension (dataExt, compared ignoring case) taken off
// once + ext. So "Objects.DAT" and "Objects" name the same "Objects<ext>". On disk an existing
// file is named as it stands there (FindFileIgnoringCase); a name no file has stays as built, in
// the given case, for a new file. In-memory names are never looked up (their registry ignores
// case itself).
std::string TableFileName(std::string_view folder, std::string_view tableName,
                          std::string_view dataExt, std::string_view ext, bool inMemory);
// Trimmed, with a "\" appended unless it ends in a delimiter; empty stays empty.
std::string AddPathDelimiter(std::string_view dir);
// Trimmed, without one trailing / one leading delimiter.
std::string RemoveTrailingDelimiter(std::string_view path);
std::string RemoveLeadingDelimiter(std::string_view path);
// Without all trailing / all leading / (trimmed) all leading and trailing delimiters.
std::string StripTrailingDelimiters(std::string_view path);
std::string StripLeadingDelimiters(std::string_view path);
std::string StripDelimiters(std::string_view path);
// True when the name holds ":" or a delimiter; else false when it holds no "."; else true only
// when the character after the first "." is a delimiter.
bool IsDirectoryPath(std::string_view name);
// The name with its delimiters stripped equals "Memory" ignoring case.
bool IsMemoryDatabase(std::string_view name);
// Whether two names (files or folders) name the same place as the engine resolves them. In
// memory: equal ignoring case once delimiters are made alike and trailing ones dropped (as the
// in-memory registry compares). On disk: when both exist, by the file system (so "/a/b",
// "/a/b/" and "\a\b\" are one folder); when neither exists, by that normalised text ignoring
// case; when only one exists, not the same.
bool SamePath(std::string_view a, std::string_view b, bool inMemory);
// The file name without its path ("\" or "/"), then StripExtension with ext.
std::string ExtractTableName(std::string_view fileName, std::string_view ext);

// The process's current directory, the system's temporary directory and the computer name, as
// 8-bit names (code page 1252, "/" delimiters as the system gives them).
std::string CurrentDirectory();
std::string GetTempDirectory();
std::string ComputerName();
// Clears `list` and adds the names of the regular files matching `pattern` (a folder with a
// "*"/"?" file pattern; "\" or "/" delimiters), with or without their extension, in name order.
void ListFiles(std::vector<std::string>& list, std::string_view pattern, bool withExtension);

}  // namespace tarn
