#pragma once
// Shared helpers of the component tests (beside the cursor tests' descriptor builders, which they
// reuse): a temporary data folder, the platform message of a failing call, the code of an engine
// error, and a test dataset over one table (the table
// component of a later layer makes its cursor the same way).

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engines/tarn/components/tarn_data_set.h"
#include "engines/tarn/components/tarn_database.h"
#include "engines/tarn/components/tarn_engine.h"
#include "engines/tarn/components/tarn_session.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/engine_file.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"
#include "engines/tarn/sql/tests/statement_test_support.h"
#include "platform/text/unicode.h"

namespace tarn::testing {

// A fresh folder below the system's temporary folder, removed with the object.
class TTempFolder {
public:
    TTempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarn_components_XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        FPath = pattern;
    }
    ~TTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }
    // The folder in the engine's "\" form.
    std::u16string EnginePath() const {
        std::u16string p = AnsiToWide(FPath);
        for (char16_t& c : p) {
            if (c == u'/') {
                c = u'\\';
            }
        }
        return p;
    }

private:
    std::string FPath;
};

inline std::u16string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return u"(no error)";
}

inline int EngineCodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ETarnEngineError& e) {
        return int(e.ErrorCode());
    } catch (const platform::Exception& e) {
        ADD_FAILURE() << "not an engine error: " << platform::text::Utf16ToUtf8(e.Message());
        return -1;
    }
    return 0;
}

// Creates a table in an open database object.
inline void CreateTable(TDataDirectory* directory, const std::string& name,
                        std::vector<TFieldDescriptor> fields, std::vector<uint16_t> key = {},
                        const std::string& password = {}) {
    TCreateTableDef def;
    def.Fields = std::move(fields);
    if (!key.empty()) {
        def.Indexes[0].Unique = 1;
        for (size_t i = 0; i < key.size(); ++i) {
            def.Indexes[0].FieldNumbers[i] = key[i];
        }
    }
    if (!password.empty()) {
        def.Encrypted = true;
        def.Password = password;
    }
    TDataCursor cursor(directory, name);
    cursor.CreateTable(std::move(def));
}

// A dataset over one table of its database: what the table component does, reduced to the
// cursor it hands over.
class TTestTable : public TTarnDBDataSet {
public:
    explicit TTestTable(platform::TComponent* owner = nullptr) : TTarnDBDataSet(owner) {}
    ~TTestTable() override { Close(); }
    std::string TableName;
    bool NoCursor = false;
    using TTarnDataSet::BufferCount;
    using TTarnDataSet::SetBufferCount;

protected:
    TDataCursor* CreateCursor(bool) override {
        if (NoCursor) {
            return nullptr;
        }
        auto cursor = std::make_unique<TDataCursor>(Database()->Handle(), TableName);
        cursor->OpenCursor(false, false);
        return cursor.release();
    }
};

}  // namespace tarn::testing
