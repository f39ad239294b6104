#pragma once
// Helpers shared by the catalog tests: the check of an engine error's code and text, a
// temporary folder, and a lock manager whose session slot is kept in the fixture.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "platform/text/unicode.h"

namespace wrendb::testing {

inline std::string U8(std::u16string_view text) {
    return platform::text::U8(text);
}

// Runs f and expects an EWDBException with code and, when given, exactly text (the error
// text without the "WrenDB Error #" prefix).
inline void ExpectWDBError(const std::function<void()>& f, int32_t code,
                           std::u16string_view text = {}) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected code " << code;
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), code) << U8(e.ErrorText());
        if (!text.empty()) {
            EXPECT_EQ(U8(e.ErrorText()), U8(text));
        }
    }
}

// Runs f and expects an EWDBException with code whose text contains part.
inline void ExpectWDBErrorContaining(const std::function<void()>& f, int32_t code,
                                     std::u16string_view part) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << U8(part);
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), code) << U8(e.ErrorText());
        EXPECT_NE(U8(e.ErrorText()).find(U8(part)), std::string::npos)
            << U8(e.ErrorText()) << " does not contain " << U8(part);
    }
}

// Error 100 (invalid metadata) whose text contains part.
inline void ExpectMetadataError(const std::function<void()>& f, std::u16string_view part) {
    ExpectWDBErrorContaining(f, 100, part);
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wdbcatXXXXXX").string();
        FPath = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }
    std::u16string File(std::string_view name) const {
        return platform::text::U16(FPath + "/" + std::string(name));
    }

private:
    std::string FPath;
};

class TestLockManager : public TWDBLockManager {
public:
    using TWDBLockManager::TWDBLockManager;
    int32_t GetSessionSlot() const override { return FSlot; }
    void SetSessionSlot(int32_t slot) override { FSlot = slot; }

private:
    int32_t FSlot = 0;
};

}  // namespace wrendb::testing
