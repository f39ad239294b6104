#pragma once
// Test stand-ins for the configuration statement and store tests: a local session that records
// its status texts and answers progress as told, and a configuration on disk with its lock and
// file managers, as a connected session holds them.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/sessions/wdb_config_lock_manager.h"
#include "engines/wrendb/sessions/wdb_config_manager.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/wdb_local_session_manager.h"
#include "platform/text/unicode.h"

namespace wrendb::testing {

// A local session that records its status texts and answers progress as told.
class RecordingSession : public TestSession {
public:
    explicit RecordingSession(TWDBEngineManager& engine, bool informationTables = false)
        : TestSession(engine, informationTables) {
        Events.OnStatusMessage = [this](TWDBSessionManager&, std::u16string_view text) {
            Shown.push_back(platform::text::U8(text));
        };
        Events.OnProgress = [this](TWDBSessionManager&, int32_t percent, bool& cont) {
            Percents.push_back(percent);
            if (Answer) {
                cont = Answer(percent);
            }
        };
        SetProgressTimeInterval(0);
    }

    std::vector<std::string> Shown;
    std::vector<int32_t> Percents;
    std::function<bool(int32_t)> Answer;
};

// The configuration of a folder with its lock and file managers, opened.
struct ConfigOnDisk {
    explicit ConfigOnDisk(TWDBLocalSessionManager& session)
        : Settings(session.Settings()),
          Files(session.Engine().GetConfigFileManager(false, Settings.LargeFileSupport())),
          Config(Settings.CharacterSet()) {
        Config.SetName(Settings.ConfigName());
        Config.SetConfigPath(Settings.ConfigPath());
        Locks = std::make_unique<TWDBConfigLockManager>(Config, session, Files);
        Locks->SetLockFileName(Settings.ConfigName() + Settings.LockExtension());
        Manager = std::make_unique<TWDBConfigManager>(Config, session, Files, *Locks);
        Manager->SetFileName(Settings.ConfigName() + Settings.ConfigExtension());
        Manager->SetBackupFileName(Manager->FileName() + std::u16string(Settings.OldExtension()));
        Locks->Open();
        Manager->Open();
    }
    ~ConfigOnDisk() {
        Manager.reset();
        Locks->Close();
    }

    TWDBLocalSessionEngineManagerSettings& Settings;
    TWDBFileManager& Files;
    TWDBConfig Config;
    std::unique_ptr<TWDBConfigLockManager> Locks;
    std::unique_ptr<TWDBConfigManager> Manager;
};

}  // namespace wrendb::testing
