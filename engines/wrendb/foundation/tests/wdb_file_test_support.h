#pragma once
// Test helpers of the file, lock and engine tests: a temporary folder removed at the end, the
// code and text of the engine error an action raises, and bytes written as hex text.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engines/wrendb/foundation/wdb_exception.h"
#include "platform/text/unicode.h"

namespace wrendb::testing {

class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wdbfiletest-XXXXXX").string();
        FPath = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(FPath, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    // The UTF-16 path of a name inside the folder.
    std::u16string File(const std::string& name) const {
        return platform::text::U16(FPath + "/" + name);
    }

private:
    std::string FPath;
};

struct RaisedError {
    int32_t Code = 0;  // -1: no exception; -2: another exception
    std::string Text;
};

inline RaisedError ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EWDBException& e) {
        return {e.ErrorCode(), platform::text::U8(e.ErrorText())};
    } catch (const std::exception& e) {
        return {-2, e.what()};
    }
    return {-1, "no exception"};
}

// The bytes of hex digit pairs; blanks between them are ignored ("0A 0B0C").
inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace wrendb::testing
