/*
 * Gives each process its own temporary folder under a base path and removes the folders that ended
 * processes left behind. The link between the two is a lock file inside each folder:
 * ProcessTempFolder locks it and keeps the descriptor open, and RemoveStaleTempFolders takes a
 * lock it can obtain as proof that the owner is gone. The folders already made are remembered per
 * base path in a map guarded by a mutex.
 */
#include "engines/wrendb/foundation/wdb_temp_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_os_file.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

constexpr const char* kFolderPrefix = "wdbtmp-";
constexpr const char* kLockName = "wdbtmp.lock";

struct TProcessFolder {
    // 0 marks an entry whose folder is not made yet, since getpid does not return 0.
    pid_t Pid = 0;
    int LockFd = -1;
    std::string Path;  // with a trailing "/"
};

std::mutex& FoldersMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, TProcessFolder>& Folders() {
    static std::map<std::string, TProcessFolder> folders;
    return folders;
}

// Start and length stay 0, which covers the whole file whatever its size. The call does not wait:
// a lock held elsewhere makes it return false. An open file description lock conflicts even with a
// second open in the same process, so a sweep also passes over this process's own folders.
bool LockWhole(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

[[noreturn]] void FolderError(const std::string& path, int error) {
    RaiseWDBError(kErrorFileManager, texts::kFileManager,
                  {FormatText(texts::kFileCreate, {platform::text::U16(path),
                                                   platform::text::U16(std::strerror(error))})});
}

}  // namespace

std::u16string ProcessTempFolder(std::u16string_view tempTablesPath) {
    const std::string base = NormalizeOSPath(AddTrailingBackslash(tempTablesPath));
    std::lock_guard<std::mutex> guard(FoldersMutex());
    // Creates an empty entry on first use; it is filled only after the lock is held, so a failed
    // attempt is tried again by the next call.
    TProcessFolder& folder = Folders()[base];
    const pid_t pid = getpid();
    if (folder.Pid == pid) {
        return platform::text::U16(folder.Path);
    }
    // A forked child inherits its parent's entry (and lock): it makes a folder of its own.
    bool madeBase = false;
    for (int n = 0;; ++n) {
        std::string path = base + kFolderPrefix + std::to_string(pid) + "-" + std::to_string(n);
        if (mkdir(path.c_str(), 0700) != 0) {
            // An ended process with the same pid may have left this name, so the next number is
            // tried, up to 1000.
            if (errno == EEXIST && n < 1000) {
                continue;
            }
            // The temporary tables folder itself is missing (nothing started the engine that
            // makes it, or it was removed since): make it private, as the engine does, once.
            if (errno == ENOENT && !madeBase &&
                TWDBOSFileManager::ForcePrivateDirectory(platform::text::U16(base))) {
                madeBase = true;
                // Cancels the loop's increment, so the same folder name is tried again under the
                // new base.
                --n;
                continue;
            }
            FolderError(path, errno);
        }
        const std::string lockPath = path + "/" + kLockName;
        const int fd =
            open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 || !LockWhole(fd)) {
            // Saved first because close may overwrite errno.
            const int error = errno;
            if (fd >= 0) {
                close(fd);
            }
            FolderError(lockPath, error);
        }
        folder.Pid = pid;
        folder.LockFd = fd;  // held for the life of the process
        folder.Path = path + "/";
        return platform::text::U16(folder.Path);
    }
}

int RemoveStaleTempFolders(std::u16string_view tempTablesPath) {
    const std::string base = NormalizeOSPath(AddTrailingBackslash(tempTablesPath));
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr) {
        return 0;
    }
    int removed = 0;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(kFolderPrefix, 0) != 0) {
            continue;
        }
        const std::string path = base + name;
        struct stat info {};
        // lstat does not follow links, so a symbolic link with a matching name is skipped and its
        // target stays untouched.
        if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            continue;
        }
        const std::string lockPath = path + "/" + kLockName;
        const int fd = open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;  // being made right now, or not ours
        }
        const bool free = LockWhole(fd);
        if (free) {
            if (DIR* inner = opendir(path.c_str())) {
                while (dirent* file = readdir(inner)) {
                    const std::string fileName = file->d_name;
                    if (fileName != "." && fileName != ".." && fileName != kLockName) {
                        // Removes plain files only; a subdirectory stays and makes the rmdir below
                        // fail, leaving the folder uncounted.
                        unlink((path + "/" + fileName).c_str());
                    }
                }
                closedir(inner);
            }
            unlink(lockPath.c_str());
            if (rmdir(path.c_str()) == 0) {
                ++removed;
            }
        }
        // Closing also releases the lock, so it is held until the folder has been dealt with.
        close(fd);
    }
    closedir(dir);
    return removed;
}

}  // namespace wrendb
