#pragma once
// The table cursor tests' shared fixture: a temporary database folder with a session and short
// lock retries, a three-field "people" table definition, and helpers to build field and index
// descriptors, rows and to expect an engine error code.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/engine_file.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/cursor/data_cursor.h"

namespace tarn {

inline TFieldDescriptor Field(const std::string& name, uint8_t type, uint16_t size = 0, uint8_t sub = 0) {
    TFieldDescriptor f;
    f.Name = name;
    f.DataType = type;
    f.DeclaredSize = size;
    f.SubType = sub;
    return f;
}

inline TIndexDescriptor IndexOn(const std::string& name, std::vector<uint16_t> fields, bool unique,
                         uint8_t compression = 0) {
    TIndexDescriptor d;
    d.Name = name;
    d.Unique = unique ? 1 : 0;
    d.Compression = compression;
    for (size_t i = 0; i < fields.size(); ++i) {
        d.FieldNumbers[i] = fields[i];
    }
    return d;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void ExpectCode(TErrorCode code, const std::function<void()>& f) {
    try {
        f();
        ADD_FAILURE() << "no error, expected " << code;
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), code) << e.Text8();
    }
}

class DataCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tarn_cursor_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        FDir = std::string(templ) + "/";
        FSaved = Engine().Settings();
        auto& s = Engine().MutableSettings();
        s.TableReadLockRetryCount = s.TableWriteLockRetryCount = s.TableTransLockRetryCount = 3;
        s.TableReadLockWaitTime = s.TableWriteLockWaitTime = s.TableTransLockWaitTime = 1;
        FSession = NewSession();
        // Temporary tables (restructures) go to a folder of the test, not the system's one,
        // where they would leave a lock file behind.
        std::filesystem::create_directory(FDir + "private");
        FSession->SetPrivateDir(FDir + "private/");
        FDb = FSession->OpenDataDir("db", FDir, false, false, false);
    }
    void TearDown() override {
        FSession.reset();
        Engine().MutableSettings() = FSaved;
        FileRegistries().CloseAllFiles();
        std::filesystem::remove_all(FDir);
    }
    static std::unique_ptr<TDataSession> NewSession() {
        auto s = std::make_unique<TDataSession>();
        s->SetLockRetryCount(2);
        s->SetLockWaitTime(1);
        return s;
    }
    // id INTEGER (primary), name VARCHAR(20), amount FLOAT; secondary non-unique on name,
    // secondary unique descending on amount.
    TCreateTableDef People(uint32_t pageSize = 1024, uint8_t compression = 0,
                           uint16_t nameSize = 20) {
        TCreateTableDef def;
        def.Fields = {Field("Id", kFieldInteger), Field("Name", kFieldString, nameSize),
                      Field("Amount", kFieldFloat)};
        def.Indexes[0] = IndexOn("", {1}, true);
        def.Indexes[1] = IndexOn("ByName", {2}, false, compression);
        def.Indexes[2] = IndexOn("ByAmount", {3}, true);
        def.Indexes[2].FieldDescending[0] = 1;
        def.SecondaryCount = 2;
        def.IndexPageSize = pageSize;
        return def;
    }
    std::vector<uint8_t> Row(TDataCursor& c, int32_t id, const std::string& name, double amount) {
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.InitRecord(r.data());
        c.SetFieldData(1, r.data(), &id);
        c.SetFieldData(2, r.data(), name.c_str());
        c.SetFieldData(3, r.data(), &amount);
        return r;
    }
    int32_t IdOf(TDataCursor& c, const std::vector<uint8_t>& r) {
        int32_t id = 0;
        c.GetFieldData(1, r.data(), &id);
        return id;
    }
    // The Ids from the first record forward (or from the last backward).
    std::vector<int32_t> WalkIds(TDataCursor& c, bool forward) {
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        std::vector<int32_t> ids;
        if (forward) {
            c.SetToBegin();
            while (c.GetNextRecord(r.data()) == TARN_NONE) {
                ids.push_back(IdOf(c, r));
            }
        } else {
            c.SetToEnd();
            while (c.GetPriorRecord(r.data()) == TARN_NONE) {
                ids.push_back(IdOf(c, r));
            }
        }
        return ids;
    }
    std::string FDir;
    TDataEngineSettings FSaved;
    std::unique_ptr<TDataSession> FSession;
    TDataDirectory* FDb = nullptr;
};

}  // namespace tarn
