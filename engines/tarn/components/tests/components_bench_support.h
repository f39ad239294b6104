#pragma once
// What the component benchmarks share: the unit started with a page cache of SQLite's 16 MB
// (by default 4 MB of records and 12 MB of index pages; a benchmark may split it otherwise), and a session
// "Bench" with a database "bench" over a fresh temporary folder that also holds the session's
// private files. Everything is released and the folder removed on destruction.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engines/tarn/components/tarn_database.h"
#include "engines/tarn/components/tarn_engine.h"
#include "engines/tarn/components/tarn_session.h"
#include "engines/tarn/core/support_strings.h"

namespace tarn::testing {

struct TBenchDatabase {
    std::string Dir;
    std::unique_ptr<TTarnSession> Session;
    std::unique_ptr<TTarnDatabase> Database;

    // `prefix` names the temporary folder; the record and index caches get `dataBytes` and
    // `indexBytes`.
    explicit TBenchDatabase(const std::string& prefix, int32_t dataBytes = 4 << 20,
                            int32_t indexBytes = 12 << 20) {
        std::string templ = "/tmp/" + prefix + "_XXXXXX";
        Dir = mkdtemp(templ.data());
        InitializeTarnComponents();
        TTarnEngine& engine = *EngineComponent();
        engine.SetMaxTableDataBufferSize(dataBytes);
        engine.SetMaxTableIndexBufferSize(indexBytes);
        engine.SetMaxTableDataBufferCount(1 << 20);
        engine.SetMaxTableIndexBufferCount(1 << 20);
        Session = std::make_unique<TTarnSession>();
        Session->SetSessionName(u"Bench");
        Session->SetPrivateDir(AnsiToWide(Dir));
        Database = std::make_unique<TTarnDatabase>(Session.get());
        Database->SetDatabaseName(u"bench");
        Database->SetDirectory(AnsiToWide(Dir));
        Database->Open();
    }
    ~TBenchDatabase() {
        Database.reset();
        Session.reset();
        FinalizeTarnComponents();
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    TBenchDatabase(const TBenchDatabase&) = delete;
    TBenchDatabase& operator=(const TBenchDatabase&) = delete;
};

}  // namespace tarn::testing
