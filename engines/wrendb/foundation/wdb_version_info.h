#pragma once
// `TWDBVersionInfo`: the version texts of a module file (the running program or a module
// library): file description, file version, original file name, company, product name and
// version, internal name and copyright.
//
// Linux executables carry no version resource, so the engine's programs and module libraries
// embed their own: an ELF section ".qvn_version" holding the magic "QVNVERSION1" and then
// key/value pairs, each text ending in a zero byte (UTF-8), with the keys "FileDescription",
// "FileVersion", "OriginalFileName", "CompanyName", "ProductName", "ProductVersion",
// "InternalName" and "LegalCopyright". A module declares it once with WDB_VERSION_RESOURCE:
//
//   WDB_VERSION_RESOURCE("FileDescription\0QVN Migrator module\0FileVersion\0" "4.0.0.1\0");
//
// Reading never raises: a file that is missing, not a 64-bit little-endian ELF file, damaged,
// or without the section leaves every text but FileName empty. Unknown keys are skipped.
// The start-up of the engine keeps one instance describing the running module.
//
// Immutable after construction: safe to read from any thread.

#include <string>
#include <string_view>

// Embeds the version texts of the module that contains this line. `pairs` is a string literal
// of key/value texts, each followed by "\0".
#define WDB_VERSION_RESOURCE(pairs)                                                      \
    extern "C" __attribute__((used, section(".qvn_version"), visibility("hidden")))   \
    const char kWDBVersionResource[] = "QVNVERSION1\0" pairs

namespace wrendb {

class TWDBVersionInfo {
public:
    // Stores fileName and reads the file's version texts.
    explicit TWDBVersionInfo(std::string fileName);

    const std::string& FileName() const noexcept { return FFileName; }
    const std::string& FileDescription() const noexcept { return FFileDescription; }
    const std::string& FileVersion() const noexcept { return FFileVersion; }
    const std::string& OriginalFileName() const noexcept { return FOriginalFileName; }
    const std::string& CompanyName() const noexcept { return FCompanyName; }
    const std::string& ProductName() const noexcept { return FProductName; }
    const std::string& ProductVersion() const noexcept { return FProductVersion; }
    const std::string& InternalName() const noexcept { return FInternalName; }
    const std::string& LegalCopyright() const noexcept { return FLegalCopyright; }

private:
    void ReadResource(std::string_view content);

    std::string FFileName;
    std::string FFileDescription;
    std::string FFileVersion;
    std::string FOriginalFileName;
    std::string FCompanyName;
    std::string FProductName;
    std::string FProductVersion;
    std::string FInternalName;
    std::string FLegalCopyright;
};

// The full path of the running program (empty when the system cannot tell).
std::string GetRunningModuleFileName();

}  // namespace wrendb
