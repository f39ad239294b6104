/*
 * Serves registry-style calls from INI files: the root key picks a file through environment
 * variables, and the normalized key path picks a section in it. A successful open loads the file
 * into FFile and sets FCurrentPath and FReadOnly, which the value methods then share, so an open
 * has to come before them. Booleans pass through the integer methods, and integers are kept as
 * text. Each change is followed by UpdateFile. Errors from TIniFile become false where a key is
 * looked up, and ERegistryException where something has to be written.
 */
#include "platform/ini/registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "platform/text/unicode.h"

namespace platform {

namespace {

// Key paths are compared as sections; a leading or trailing backslash does not count.
std::u16string NormalizeKey(std::u16string_view key) {
    // Only the outer backslashes go, however many there are: "\\A\B\" becomes "A\B", and a path of
    // nothing but backslashes becomes empty.
    while (!key.empty() && key.front() == u'\\') {
        key.remove_prefix(1);
    }
    while (!key.empty() && key.back() == u'\\') {
        key.remove_suffix(1);
    }
    return std::u16string(key);
}

// An unset variable and one set to nothing both give "", so callers test empty() once for the two
// cases.
std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

[[noreturn]] void RaiseInvalidType(std::u16string_view name) {
    throw ERegistryException(u"Invalid data type for '" + std::u16string(name) + u"'");
}

[[noreturn]] void RaiseSetFailed(std::u16string_view name) {
    throw ERegistryException(u"Failed to set data for '" + std::u16string(name) + u"'");
}

}  // namespace

TRegistry::TRegistry() = default;
TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(TRootKey rootKey) {
    // An open FFile belongs to the old root's file, so it is dropped before the root changes.
    CloseKey();
    FRootKey = rootKey;
}

std::string TRegistry::RootKeyFileName(TRootKey rootKey) {
    if (rootKey == TRootKey::HKEY_LOCAL_MACHINE) {
        std::string file = EnvironmentValue("QVN_INSTALLATION_FILE");
        return file.empty() ? std::string("/etc/quorvane/installation.ini") : file;
    }
    std::string file = EnvironmentValue("QVN_PREFERENCES_FILE");
    if (!file.empty()) {
        return file;
    }
    std::string config = EnvironmentValue("XDG_CONFIG_HOME");
    if (config.empty()) {
        config = EnvironmentValue("HOME") + "/.config";
    }
    return config + "/quorvane/preferences.ini";
}

bool TRegistry::OpenKeyReadOnly(std::u16string_view key) {
    // Closing first means that a failed open leaves no key open, not the previous one.
    CloseKey();
    std::unique_ptr<TIniFile> file;
    try {
        file = std::make_unique<TIniFile>(RootKeyFileName(FRootKey));
    } catch (const EIniFileError&) {
        return false;
    }
    const std::u16string path = NormalizeKey(key);
    // A missing file does not throw in the constructor; it loads as a file without sections, so
    // this check is what turns it into false.
    if (!file->SectionExists(path)) {
        return false;
    }
    // The members change only after every check has passed, so an early return leaves the closed
    // state intact.
    FFile = std::move(file);
    FCurrentPath = path;
    FReadOnly = true;
    return true;
}

bool TRegistry::OpenKey(std::u16string_view key, bool canCreate) {
    CloseKey();
    const std::string fileName = RootKeyFileName(FRootKey);
    std::unique_ptr<TIniFile> file;
    try {
        file = std::make_unique<TIniFile>(fileName);
    } catch (const EIniFileError&) {
        return false;
    }
    if (FRootKey == TRootKey::HKEY_CURRENT_USER) {
        // The mode has to be known before UpdateFile below creates the file.
        file->SetNewFileMode(0600);  // per-user preferences are the owner's only
    }
    const std::u16string path = NormalizeKey(key);
    if (!file->SectionExists(path)) {
        if (!canCreate) {
            return false;
        }
        try {
            // A folder that could not be made is not reported here; UpdateFile then fails to write
            // into it and raises the error that is passed on.
            std::error_code ignored;
            std::filesystem::create_directories(std::filesystem::path(fileName).parent_path(),
                                                ignored);
            file->AddSection(path);
            // The empty section is saved at once, so the new key exists on disk even if no value
            // is ever written to it.
            file->UpdateFile();
        } catch (const EIniFileError& error) {
            throw ERegistryException(error.Message());
        }
    }
    FFile = std::move(file);
    FCurrentPath = path;
    FReadOnly = false;
    return true;
}

void TRegistry::CloseKey() {
    FFile.reset();
    FCurrentPath.clear();
    FReadOnly = true;
}

bool TRegistry::KeyExists(std::u16string_view key) const {
    try {
        // Loads the file afresh, so the answer reflects the disk and neither needs nor disturbs an
        // open key.
        return TIniFile(RootKeyFileName(FRootKey)).SectionExists(NormalizeKey(key));
    } catch (const EIniFileError&) {
        return false;
    }
}

const TIniFile& TRegistry::OpenFile() const {
    if (!FFile) {
        throw ERegistryException(std::string_view("No registry key is open"));
    }
    return *FFile;
}

bool TRegistry::ValueExists(std::u16string_view name) const {
    return OpenFile().ValueExists(FCurrentPath, name);
}

std::vector<std::u16string> TRegistry::GetValueNames() const {
    return OpenFile().ReadSection(FCurrentPath);
}

std::u16string TRegistry::ReadString(std::u16string_view name) const {
    return OpenFile().ReadString(FCurrentPath, name);
}

std::int32_t TRegistry::ReadInteger(std::u16string_view name) const {
    std::optional<std::u16string> text = OpenFile().FindValue(FCurrentPath, name);
    // The longest 32-bit value, "-2147483648", has 11 characters, so 16 leaves room for a few
    // leading zeros, and longer text is refused without being converted.
    if (!text || text->empty() || text->size() > 16) {
        RaiseInvalidType(name);
    }
    std::string ascii;
    for (char16_t c : *text) {
        // Checked before the cast, which would otherwise drop the high byte: U+0131 would turn
        // into 0x31, the digit 1.
        if (c > 0x7F) {
            RaiseInvalidType(name);
        }
        ascii.push_back(static_cast<char>(c));
    }
    std::int32_t value = 0;
    const char* first = ascii.data();
    // from_chars takes a minus sign but no plus sign, so a plus is stepped over: "+7" reads as 7.
    if (*first == '+') {
        ++first;
    }
    auto [end, error] = std::from_chars(first, ascii.data() + ascii.size(), value);
    // The end must be reached as well: "1 2" converts to 1 without an error but stops at the
    // space. "2147483648" fails with an out-of-range error.
    if (error != std::errc() || end != ascii.data() + ascii.size()) {
        RaiseInvalidType(name);
    }
    return value;
}

bool TRegistry::ReadBool(std::u16string_view name) const {
    return ReadInteger(name) != 0;
}

void TRegistry::WriteString(std::u16string_view name, std::u16string_view value) {
    // Called for its check alone: with no key open it raises its own message, before the read-only
    // test can report a failed write.
    OpenFile();
    if (FReadOnly) {
        RaiseSetFailed(name);
    }
    try {
        FFile->WriteString(FCurrentPath, name, value);
        FFile->UpdateFile();
    } catch (const EIniFileError&) {
        RaiseSetFailed(name);
    }
}

void TRegistry::WriteInteger(std::u16string_view name, std::int32_t value) {
    // Going through WriteString gives integers, and booleans through them, the same open-key and
    // read-only checks and the same save.
    WriteString(name, text::U16(std::to_string(value)));
}

void TRegistry::WriteBool(std::u16string_view name, bool value) {
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::DeleteValue(std::u16string_view name) {
    OpenFile();
    if (FReadOnly) {
        RaiseSetFailed(name);
    }
    try {
        FFile->DeleteKey(FCurrentPath, name);
        FFile->UpdateFile();
    } catch (const EIniFileError&) {
        RaiseSetFailed(name);
    }
}

}  // namespace platform
