/*
 * Builds, cuts, compares and looks up file names, mostly as plain text operations that return a
 * new string. A table name passes through MakeTableFileName to get its extension, TableFileName
 * puts the folder in front, and FindFileIgnoringCase then swaps in the spelling found on disk
 * unless the name is an in-memory one. Names go through ToOSPath just before a file-system call
 * and come back through FromOSPath. File-system errors are taken as error codes and end in a
 * fallback result, not in an exception from the call.
 */
#include "engines/tarn/core/support_paths.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_os.h"

namespace tarn {

const char* const PathDelimiterStr = "\\";
const char* const ForwardSlashStr = "/";
const char* const DriveSeparatorStr = ":";
const char* const ExtSeparator = ".";

namespace {

std::string Short(std::string s) {
    if (s.size() > 255)
        s.resize(255);
    return s;
}

// Names may come with either delimiter: "\" from SQL, settings and stored data, "/" from the
// system. Both count wherever a delimiter is looked for.
bool IsDelimiter(char c) {
    return c == '\\' || c == '/';
}

size_t LastDelimiter(std::string_view s) {
    return s.find_last_of("\\/");
}

// Compares byte by byte with the engine's own upper-casing, so texts of different length never
// match and the user's locale plays no part.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AnsiUpperChar(a[i]) != AnsiUpperChar(b[i]))
            return false;
    }
    return true;
}

}  // namespace

std::string TrimText(std::string_view s) {
    size_t b = 0, e = s.size();
    // The cast matters where char is signed: bytes from 128 up would otherwise be negative, count
    // as blanks and cost names their accented letters at either end.
    while (b < e && static_cast<uint8_t>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<uint8_t>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

std::string NormalizePathDelimiters(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    return Short(out);
}

// ext has to include its dot, because the compared part starts at the dot. With an empty ext
// whatever follows the last dot goes, so "x.tar.gz" becomes "x.tar". In "a.b\c" the dot (1) lies
// before the delimiter (3) and belongs to the folder, so the name stays whole.
std::string StripExtension(std::string_view name, std::string_view ext) {
    size_t dot = name.rfind('.');
    size_t delim = LastDelimiter(name);
    if (dot == std::string_view::npos || (delim != std::string_view::npos && dot < delim)) {
        return Short(std::string(name));
    }
    if (!ext.empty() && !SameText(name.substr(dot), ext)) {
        return Short(std::string(name));
    }
    return Short(std::string(name.substr(0, dot)));
}

std::string MakeTableFileName(std::string_view name, std::string_view oldExt,
                              std::string_view newExt) {
    std::string trimmed = TrimText(name);
    size_t dot = trimmed.rfind('.');
    // Only a matching extension is taken off, and only once, so a dot that is part of the table
    // name survives: "v1.2" with ".dat" and ".idx" gives "v1.2.idx".
    if (dot != std::string::npos && SameText(std::string_view(trimmed).substr(dot), oldExt)) {
        trimmed.resize(dot);
    }
    return Short(trimmed + std::string(newExt));
}

std::string FindFileIgnoringCase(std::string_view path) {
    std::string whole(path);
    std::error_code ec;
    // An exact hit wins without a folder scan. An error here reads as "does not exist" and leads
    // on to the scan.
    if (whole.empty() || std::filesystem::exists(ToOSPath(whole), ec)) {
        return whole;
    }
    size_t delim = LastDelimiter(whole);
    // The folder keeps its delimiter, so the rest is exactly the file name and folder + best needs
    // nothing in between. A path that ends in a delimiter leaves no name to look for and is
    // returned as it came.
    std::string folder = delim == std::string::npos ? std::string() : whole.substr(0, delim + 1);
    std::string wanted = LocaleUpper(0, std::string_view(whole).substr(folder.size()));
    if (wanted.empty()) {
        return whole;
    }
    std::string osFolder = folder.empty() ? std::string(".") : ToOSPath(folder);
    std::string best;
    // With the error-code overloads a folder that can't be opened gives an end iterator, so the
    // loop is skipped and the path comes back unchanged.
    for (std::filesystem::directory_iterator it(osFolder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec)) {
            continue;
        }
        std::string name = FromOSPath(it->path().filename().string());
        // Directory order is unspecified, so the smallest name in byte order is kept to make the
        // choice repeatable: "Data.dat" wins over "data.dat".
        if (LocaleUpper(0, name) == wanted && (best.empty() || name < best)) {
            best = std::move(name);
        }
    }
    return best.empty() ? whole : Short(folder + best);
}

std::string TableFileName(std::string_view folder, std::string_view tableName,
                          std::string_view dataExt, std::string_view ext, bool inMemory) {
    // Nothing is put between folder and name, so folder must already end in a delimiter: "data"
    // and "Objects.dat" would give "dataObjects.dat". The cut to 255 comes before the lookup,
    // which therefore searches for the shortened name.
    std::string name = Short(std::string(folder) + MakeTableFileName(tableName, dataExt, ext));
    return inMemory ? name : FindFileIgnoringCase(name);
}

std::string AddPathDelimiter(std::string_view dir) {
    std::string s = TrimText(dir);
    // An empty folder must stay empty, since a lone "\" would turn a relative name into one at the
    // root.
    if (!s.empty() && !IsDelimiter(s.back()))
        s += '\\';
    return Short(s);
}

std::string RemoveTrailingDelimiter(std::string_view path) {
    std::string s = TrimText(path);
    if (!s.empty() && IsDelimiter(s.back()))
        s.pop_back();
    return s;
}

std::string RemoveLeadingDelimiter(std::string_view path) {
    std::string s = TrimText(path);
    if (!s.empty() && IsDelimiter(s.front()))
        s.erase(0, 1);
    return s;
}

std::string StripTrailingDelimiters(std::string_view path) {
    std::string s(path);
    while (!s.empty() && IsDelimiter(s.back()))
        s.pop_back();
    return Short(s);
}

std::string StripLeadingDelimiters(std::string_view path) {
    size_t b = 0;
    while (b < path.size() && IsDelimiter(path[b]))
        ++b;
    return Short(std::string(path.substr(b)));
}

std::string StripDelimiters(std::string_view path) {
    // Trimming comes first so that delimiters hidden behind outer blanks are reached; blanks
    // inside the delimiters stay.
    return StripTrailingDelimiters(StripLeadingDelimiters(TrimText(path)));
}

bool IsDirectoryPath(std::string_view name) {
    if (name.find_first_of(":\\/") != std::string_view::npos)
        return true;
    size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return false;
    return dot + 1 < name.size() && IsDelimiter(name[dot + 1]);
}

bool IsMemoryDatabase(std::string_view name) {
    // Only outer delimiters are ignored: "\memory\" matches, "\data\memory" does not.
    return SameText(StripDelimiters(name), "Memory");
}

bool SamePath(std::string_view a, std::string_view b, bool inMemory) {
    std::string na = StripTrailingDelimiters(NormalizePathDelimiters(a));
    std::string nb = StripTrailingDelimiters(NormalizePathDelimiters(b));
    if (inMemory) {
        return LocaleUpper(0, na) == LocaleUpper(0, nb);
    }
    std::error_code ec;
    // The file system is asked about the names as given, while the text comparisons use the
    // normalised forms, which are cut to 255 characters.
    std::filesystem::path pa(ToOSPath(a));
    std::filesystem::path pb(ToOSPath(b));
    bool aExists = !na.empty() && std::filesystem::exists(pa, ec) && !ec;
    bool bExists = !nb.empty() && std::filesystem::exists(pb, ec) && !ec;
    if (aExists && bExists) {
        // Compares the files themselves, not their spelling, so two paths that reach one folder
        // through a link are the same.
        return std::filesystem::equivalent(pa, pb, ec) && !ec;
    }
    if (aExists != bExists) {
        return false;
    }
    return CompareTextWithUserLocale(na, nb) == 0;
}

std::string ExtractTableName(std::string_view fileName, std::string_view ext) {
    // The colon counts as a separator here too, so "C:Objects.dat" with ext ".dat" gives
    // "Objects".
    size_t delim = fileName.find_last_of("\\/:");
    std::string_view base = delim == std::string_view::npos ? fileName : fileName.substr(delim + 1);
    return StripExtension(base, ext);
}

std::string CurrentDirectory() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::current_path(ec);
    return ec ? std::string() : FromOSPath(p.string());
}

std::string GetTempDirectory() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : FromOSPath(p.string());
}

std::string ComputerName() {
    // The zeroed buffer and the size passed one short keep the text terminated even when the host
    // name is cut.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return {};
    // The system's 16-character buffer holds at most 15 characters.
    return FromOSPath(std::string(buf).substr(0, 15));
}

// Splits the pattern at its last "/" once converted: "data\*.dat" gives folder "data" and mask
// "*.dat". Without a delimiter the current folder is searched, and an empty folder part means the
// root.
void ListFiles(std::vector<std::string>& list, std::string_view pattern, bool withExtension) {
    list.clear();
    std::string os = ToOSPath(pattern);
    size_t slash = os.rfind('/');
    std::string dir = slash == std::string::npos ? "." : os.substr(0, slash);
    std::string mask = slash == std::string::npos ? os : os.substr(slash + 1);
    if (dir.empty())
        dir = "/";
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec))
            continue;
        std::string name = it->path().filename().string();
        // Case is ignored, and as FNM_PERIOD is not set, "*" also matches names that begin with a
        // dot.
        if (fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
            names.push_back(std::move(name));
        }
    }
    // The order is that of the system names with their extensions, settled before conversion and
    // stripping.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string n = FromOSPath(name);
        // Stripping can leave equal entries: "a.dat" and "a.idx" are both listed as "a".
        list.push_back(withExtension ? n : StripExtension(n, ""));
    }
}

}  // namespace tarn
