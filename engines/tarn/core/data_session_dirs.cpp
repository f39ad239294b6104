// TDataSession: opening and closing databases (the session's side of the data directory).

#include <algorithm>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_paths.h"
#include "platform/base/exception.h"

namespace tarn {

namespace {

// The folder trimmed, made absolute and with a trailing delimiter; empty means the current
// folder. The in-memory database has no folder, whatever folder text it comes with ("Memory"
// from SQL): one database, whose names never depend on the working folder.
std::string LocalFolder(const std::string& name, const std::string& folder) {
    if (IsMemoryDatabase(name)) {
        return {};
    }
    std::string f = TrimText(folder);
    if (f.empty()) {
        f = CurrentDirectory();
    } else if (f[0] != '/' && f[0] != '\\') {
        f = AddPathDelimiter(CurrentDirectory()) + f;
    }
    return AddPathDelimiter(f);
}

}  // namespace

TDataDirectory* TDataSession::OpenDataDir(const std::string& name, const std::string& folder,
                                          bool matchName, bool noRequest, bool keepTablesOpen) {
    TDataDirectory* dir = nullptr;
    if (!FRemote) {
        std::string path = LocalFolder(name, folder);
        for (const auto& d : FOpenDatabases) {
            // One folder however it is spelled: either delimiter, with or without the trailing
            // one, or in another case where the file system takes it as the same folder.
            if (!SamePath(d->Path(), path, path.empty() || d->Path().empty())) {
                continue;
            }
            if (path.empty() && CompareTextWithUserLocale(d->DatabaseName(), name) != 0) {
                continue;
            }
            if (matchName &&
                CompareTextWithUserLocale(d->DatabaseName(), name.substr(0, 60)) != 0) {
                continue;
            }
            dir = d.get();
            break;
        }
        if (dir == nullptr) {
            FOpenDatabases.push_back(std::make_unique<TDataDirectory>(this, path, name));
            dir = FOpenDatabases.back().get();
        }
    } else {
        auto findByName = [&]() -> TDataDirectory* {
            for (const auto& d : FOpenDatabases) {
                if (CompareTextWithUserLocale(d->DatabaseName(), name.substr(0, 60)) == 0) {
                    return d.get();
                }
            }
            return nullptr;
        };
        if (noRequest) {
            dir = findByName();
            if (dir == nullptr) {
                FOpenDatabases.push_back(std::make_unique<TDataDirectory>(this, "", name));
                dir = FOpenDatabases.back().get();
            }
        } else {
            TRequestGuard guard(*this);
            RunRequest(REQUEST_OPENDATADIR, [&] {
                WriteParamString(name);
                if (FServerVersion >= 41700) {
                    WriteParamByte(keepTablesOpen ? 1 : 0);
                }
            });
            dir = findByName();
            if (dir == nullptr) {
                auto d = std::make_unique<TDataDirectory>(this, "", name);
                d->SetRemoteHandle(ReadParamI32());
                d->SetReadOnly(ReadParamByte() != 0);
                FOpenDatabases.push_back(std::move(d));
                dir = FOpenDatabases.back().get();
            }
        }
    }
    dir->IncRef();
    dir->SetKeepTablesOpen(keepTablesOpen);
    return dir;
}

void TDataSession::CloseDataDir(TDataDirectory* directory, bool localOnly) {
    auto it = std::find_if(FOpenDatabases.begin(), FOpenDatabases.end(),
                           [&](const auto& d) { return d.get() == directory; });
    if (it == FOpenDatabases.end() || directory->RefCount() == 0) {
        return;
    }
    directory->DecRef();
    if (directory->RefCount() > 0) {
        return;
    }
    if (FRemote && !localOnly) {
        try {
            TRequestGuard guard(*this);
            CheckConnected();
            SetRequestCode(REQUEST_CLOSEDATADIR);
            BeginRequest();
            WriteParamI32(directory->RemoteHandle());
            PackRequest();
            ExecuteRequest();
        } catch (...) {
            // A failed close request leaves nothing to undo here.
        }
    }
    std::unique_ptr<TDataDirectory> owned = std::move(*it);
    FOpenDatabases.erase(it);
}

}  // namespace tarn
