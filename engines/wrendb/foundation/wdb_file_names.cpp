/*
 * Splits, trims and rebuilds path texts as pure string work; the file system is not consulted. Two
 * private helpers do the shared scanning: LastSeparator finds the split point for the directory,
 * file-name and extension-removal functions, and TrimmedView narrows a view without allocating.
 * The public functions that return text build a new string, so their results don't depend on the
 * lifetime of the argument.
 */
#include "engines/wrendb/foundation/wdb_file_names.h"

#include "engines/wrendb/foundation/wdb_collation.h"

namespace wrendb {

namespace {

// Index of the last separator, npos when there is none.
size_t LastSeparator(std::u16string_view path) {
    // The counter stays one above the index it tests, so the unsigned value can stop at 0 without
    // wrapping, and an empty path skips the loop.
    for (size_t i = path.size(); i > 0; --i) {
        if (IsPathSeparator(path[i - 1])) {
            return i - 1;
        }
    }
    return std::u16string_view::npos;
}

// The result points into the caller's text and must not outlive it. For a text of blanks only, the
// first loop brings first up to last, the second does not run, and the view is empty.
std::u16string_view TrimmedView(std::u16string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && text[first] <= u' ') {
        ++first;
    }
    while (last > first && text[last - 1] <= u' ') {
        --last;
    }
    return text.substr(first, last - first);
}

}  // namespace

std::u16string TrimPathText(std::u16string_view text) {
    return std::u16string(TrimmedView(text));
}

bool IsRelativePath(std::u16string_view path) {
    if (!path.empty() && IsPathSeparator(path.front())) {
        return false;
    }
    // The search covers the whole text, not just the place after a drive letter.
    return path.find(u":\\") == std::u16string_view::npos &&
           path.find(u":/") == std::u16string_view::npos;
}

std::u16string ExtractPathDirectory(std::u16string_view path) {
    const size_t sep = LastSeparator(path);
    return std::u16string(sep == std::u16string_view::npos ? path : path.substr(0, sep));
}

std::u16string ExtractPathFileName(std::u16string_view path) {
    const size_t sep = LastSeparator(path);
    return std::u16string(sep == std::u16string_view::npos ? path : path.substr(sep + 1));
}

std::u16string RemoveFileExtension(std::u16string_view name, std::u16string_view ext) {
    const size_t dot = name.rfind(u'.');
    const size_t sep = LastSeparator(name);
    // A dot before the last separator belongs to a folder: in "a.b/c" the dot is at 1 and the
    // separator at 3, so nothing is cut.
    if (dot == std::u16string_view::npos || (sep != std::u16string_view::npos && dot < sep)) {
        return std::u16string(name);
    }
    // The compared text starts at the dot, so ext must bring its own: ".gz" turns "x.tar.gz" into
    // "x.tar", while "gz" matches nothing.
    if (!ext.empty() && !EqualTextNoCase(name.substr(dot), ext)) {
        return std::u16string(name);
    }
    return std::u16string(name.substr(0, dot));
}

std::u16string ExtractFileExtension(std::u16string_view name) {
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string_view::npos ? std::u16string() : std::u16string(name.substr(dot));
}

std::u16string ReplaceFileExtension(std::u16string_view name, std::u16string_view ext) {
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos) {
        return std::u16string(name);
    }
    std::u16string result(name.substr(0, dot));
    result.append(ext);
    return result;
}

std::u16string ForceFileExtension(std::u16string_view name, std::u16string_view currentExt,
                                  std::u16string_view newExt) {
    const std::u16string trimmed = TrimPathText(name);
    // With currentExt ".old" and newExt ".new", "a.old" becomes "a.new"; with currentExt ".cat" it
    // becomes "a.old.new".
    if (!currentExt.empty() && EqualTextNoCase(ExtractFileExtension(name), currentExt)) {
        return ReplaceFileExtension(trimmed, newExt);
    }
    return trimmed + std::u16string(newExt);
}

std::u16string AddTrailingBackslash(std::u16string_view path) { return FileInFolder(path, {}); }

std::u16string FileInFolder(std::u16string_view folder, std::u16string_view name,
                            std::u16string_view extension) {
    const std::u16string_view trimmed = TrimmedView(folder);
    // An empty folder gets no separator, otherwise a bare name would turn into a path from the
    // root; NameWithExtension relies on this.
    const bool separator = !trimmed.empty() && !IsPathSeparator(trimmed.back());
    std::u16string result;
    // "data", "qvn" and ".cat" reserve 4 + 1 + 3 + 4 = 12 characters, so the appends below need no
    // further allocation.
    result.reserve(trimmed.size() + (separator ? 1 : 0) + name.size() + extension.size());
    result.append(trimmed);
    if (separator) {
        result.push_back(kPathSeparator);
    }
    result.append(name).append(extension);
    return result;
}

std::u16string RemoveTrailingBackslash(std::u16string_view path) {
    std::u16string result = TrimPathText(path);
    // One separator at most is removed: "a//" becomes "a/", and "/" becomes empty.
    if (!result.empty() && IsPathSeparator(result.back())) {
        result.pop_back();
    }
    return result;
}

}  // namespace wrendb
