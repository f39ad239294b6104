#pragma once
// The registry layer: the platform's registry class over INI files. A root key is one INI file;
// a key path ("Software\Tessalyn\Quorvane\Installation") is a section of it, named by the path;
// values are the section's entries, under the same names.
//
//   HKEY_LOCAL_MACHINE  the machine-wide installation file, /etc/quorvane/installation.ini, or
//                       the file named by the environment variable QVN_INSTALLATION_FILE;
//   HKEY_CURRENT_USER   the per-user preferences, $XDG_CONFIG_HOME/quorvane/preferences.ini
//                       ($HOME/.config when XDG_CONFIG_HOME is unset), or QVN_PREFERENCES_FILE.
//
// Integers are stored as decimal text; booleans are stored as integers (1 or 0) and read as
// "non-zero is true", as the platform's registry class does. Strings are stored as they are.
//
// A key is read when it is opened: `OpenKeyReadOnly` fails (returns false) when the file or the
// section does not exist or cannot be read; a missing installation file is therefore not an error
// of this layer, the caller decides. Writes go to the file at once. Not thread-safe: one thread
// per object; each object reads its own copy of the file.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/exception.h"
#include "platform/ini/ini_file.h"

namespace platform {

// The registry class's error: a missing or non-integer value read as an integer or boolean
// ("Invalid data type for '<name>'"), a write that fails or goes to a key opened read-only
// ("Failed to set data for '<name>'"), an access with no key open.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

enum class TRootKey {
    HKEY_CURRENT_USER,
    HKEY_LOCAL_MACHINE,
};

class TRegistry {
public:
    // Root key HKEY_CURRENT_USER, no key open.
    TRegistry();
    ~TRegistry();

    TRootKey RootKey() const { return FRootKey; }
    // Closes the open key, if any.
    void SetRootKey(TRootKey rootKey);

    // The file (UTF-8 path) that holds a root key, from the environment as described above.
    static std::string RootKeyFileName(TRootKey rootKey);

    // Opens `key` for reading; false when it does not exist or cannot be read.
    bool OpenKeyReadOnly(std::u16string_view key);
    // Opens `key` for reading and writing; when it does not exist, creates it (and the file and
    // its folder) if `canCreate`, else returns false. Raises ERegistryException when the key
    // must be created and the file cannot be written.
    bool OpenKey(std::u16string_view key, bool canCreate);
    void CloseKey();

    bool KeyExists(std::u16string_view key) const;
    // The open key's path ("" when none is open).
    const std::u16string& CurrentPath() const { return FCurrentPath; }

    // These require an open key (ERegistryException otherwise).
    bool ValueExists(std::u16string_view name) const;
    std::vector<std::u16string> GetValueNames() const;
    // An absent value reads as the empty string.
    std::u16string ReadString(std::u16string_view name) const;
    // Raise ERegistryException "Invalid data type for '<name>'" when the value is absent or not a
    // 32-bit decimal integer.
    std::int32_t ReadInteger(std::u16string_view name) const;
    bool ReadBool(std::u16string_view name) const;
    // Raise ERegistryException "Failed to set data for '<name>'" on a read-only key or when the
    // file cannot be written (or the value cannot be stored in an INI file).
    void WriteString(std::u16string_view name, std::u16string_view value);
    void WriteInteger(std::u16string_view name, std::int32_t value);
    void WriteBool(std::u16string_view name, bool value);
    void DeleteValue(std::u16string_view name);

private:
    const TIniFile& OpenFile() const;

    TRootKey FRootKey = TRootKey::HKEY_CURRENT_USER;
    std::unique_ptr<TIniFile> FFile;  // the root's file while a key is open
    std::u16string FCurrentPath;
    bool FReadOnly = true;
};

}  // namespace platform
