/*
 * Maps a statement's file name to the path to open, checking the name only when the session serves
 * a remote client. The setter and getter share one folder string behind one mutex.
 */
#include "engines/tarn/sql/sql_file_names.h"

#include <mutex>

#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/support_paths.h"

namespace tarn {

namespace {

// Built on first use, so the lock also works for callers that run during static initialisation.
std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}

std::string& Folder() {
    static std::string folder;
    return folder;
}

}  // namespace

void SetStatementFileFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(FolderLock());
    Folder() = folder;
}

std::string StatementFileFolder() {
    std::lock_guard<std::mutex> guard(FolderLock());
    return Folder();
}

std::string ResolveStatementFileName(const TDataSession& session, const std::string& name,
                                     const std::function<void(const std::string&)>& raise) {
    if (!session.ServesRemoteClient()) {
        return name;
    }
    // Works on a copy, so the folder tested here is the one joined at the end even if it is set
    // meanwhile.
    const std::string folder = StatementFileFolder();
    if (folder.empty()) {
        raise("Import and export files are not available to remote clients");
    }
    const std::string normalized = NormalizePathDelimiters(name);
    // A leading delimiter or a colon, as in C:\x, could point outside the folder.
    bool refused = normalized.empty() || normalized.front() == '\\' ||
                   normalized.find(':') != std::string::npos;
    size_t start = 0;
    while (!refused && start <= normalized.size()) {
        size_t end = normalized.find('\\', start);
        if (end == std::string::npos) {
            end = normalized.size();
        }
        // Compares whole parts: a\..\b is refused at its second part, while a..b is a single part
        // and passes.
        if (TrimText(normalized.substr(start, end - start)) == "..") {
            refused = true;
        }
        start = end + 1;
    }
    if (refused) {
        raise("Invalid file name " + name);
    }
    return AddPathDelimiter(folder) + normalized;
}

}  // namespace tarn
