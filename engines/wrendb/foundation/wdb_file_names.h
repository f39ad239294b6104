#pragma once
// The path and file-name helpers that all engine code uses on the names of its files.
//
// Names reach the engine from SQL, settings and stored data and may use "\" as the folder
// separator; paths on disk use "/". Both are folder separators here, so a stored name such as
// "Data\QVN.WDBCat" and a disk path such as "/srv/qvn/QVN.WDBCat" split alike; the OS file
// manager (wdb_os_file.h) turns every "\" into "/" at the file-system edge
// (NormalizeOSPath). A separator that these helpers add is "/".
//
// "Trimmed" means without leading and trailing blanks and control characters (codes 0..32).
// Pure functions on UTF-16 texts: thread-safe, they raise nothing.

#include <string>
#include <string_view>

namespace wrendb {

// The separator that AddTrailingBackslash appends.
constexpr char16_t kPathSeparator = u'/';

inline bool IsPathSeparator(char16_t ch) noexcept { return ch == u'\\' || ch == u'/'; }

// The text without leading and trailing characters of codes 0..32.
std::u16string TrimPathText(std::u16string_view text);

// False when the path starts with a separator or contains ":\" (or ":/"); true otherwise.
bool IsRelativePath(std::u16string_view path);
// The part before the last separator; the whole text when there is none.
std::u16string ExtractPathDirectory(std::u16string_view path);
// The part after the last separator; the whole text when there is none.
std::u16string ExtractPathFileName(std::u16string_view path);
// When the last "." lies after the last separator: with an empty ext the name cut before that
// "."; with ext, cut only when the text from that "." (dot included) equals ext ignoring case.
// Otherwise the name unchanged.
std::u16string RemoveFileExtension(std::u16string_view name, std::u16string_view ext = {});
// The text from the last "." of the whole name (a "." in a folder name counts), dot included;
// empty without ".".
std::u16string ExtractFileExtension(std::u16string_view name);
// The part before the last "." followed by ext; a name without "." is returned unchanged.
std::u16string ReplaceFileExtension(std::u16string_view name, std::u16string_view ext);
// When currentExt is not empty and the name's extension equals it ignoring case:
// ReplaceFileExtension(trimmed name, newExt); otherwise the trimmed name followed by newExt.
std::u16string ForceFileExtension(std::u16string_view name, std::u16string_view currentExt,
                                  std::u16string_view newExt);
// The trimmed path; when not empty and not ending in a separator, "/" is appended.
std::u16string AddTrailingBackslash(std::u16string_view path);
// AddTrailingBackslash(folder) followed by name and extension, made in one allocation; name and
// extension are taken as they are (not trimmed).
std::u16string FileInFolder(std::u16string_view folder, std::u16string_view name,
                            std::u16string_view extension = {});
// name followed by extension, made in one allocation (a concatenation of two texts past the
// string's inner room allocates twice).
inline std::u16string NameWithExtension(std::u16string_view name, std::u16string_view extension) {
    return FileInFolder({}, name, extension);
}
// The trimmed path; when not empty and ending in a separator, that character is removed.
std::u16string RemoveTrailingBackslash(std::u16string_view path);

}  // namespace wrendb
